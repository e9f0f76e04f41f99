/*
 * Stores a serializer's properties and override records and answers lookups in them together with
 * an optional parent. For properties and deserialization the parent's answer wins, while for
 * serialization an own record of the value's type wins. Host contexts are retained when an
 * override is registered and released in the destructor, so each record accounts for one retain.
 */
#include "webservices/WSSerializerBase.h"

#include <utility>

#include "webservices/WSXMLHelpers.h"

QD_WSSerializerBase::~QD_WSSerializerBase() {
    parent_ = nullptr;
    for (SerializationRecord& record : serializationOverrides_) releaseContext(record.context);
    for (DeserializationRecord& record : deserializationOverrides_) releaseContext(record.context);
}

void QD_WSSerializerBase::setProperty(std::string_view key, std::optional<qk::Value> value) {
    if (value)
        properties_.set(std::string(key), std::move(*value));
    else
        properties_.remove(key);
}

std::optional<qk::Value> QD_WSSerializerBase::getProperty(std::string_view key) const {
    if (parent_)
        if (auto value = parent_->getProperty(key)) return value;
    if (const qk::Value* own = properties_.find(key)) return *own;
    return std::nullopt;
}

// Entries go straight into properties_, not through the virtual setProperty, so a subclass that
// overrides it does not see them.
void QD_WSSerializerBase::addProperties(const qk::Dictionary& properties) {
    for (const auto& [key, value] : properties)
        if (!properties_.contains(key)) properties_.set(key, value);
}

int QD_WSSerializerBase::addSerializationOverride(QD_WSTypeID type, QD_WSSerializationOverride function,
                                                  const QD_WSClientContext* context) {
    SerializationRecord record{type, std::move(function), {}};
    // The retain happens once, here; moving the record into the vector copies the fields without
    // calling retain again.
    retainContext(record.context, context);
    serializationOverrides_.push_back(std::move(record));
    return 0;
}

int QD_WSSerializerBase::addDeserializationOverride(std::optional<std::string> typeNamespace,
                                                    std::optional<std::string> typeName,
                                                    QD_WSDeserializationOverride function,
                                                    const QD_WSClientContext* context) {
    DeserializationRecord record{std::move(typeNamespace), std::move(typeName), std::move(function), {}};
    retainContext(record.context, context);
    deserializationOverrides_.push_back(std::move(record));
    return 0;
}

std::optional<std::string> QD_WSSerializerBase::seriailizeOverride(const qk::Value& value) const {
    std::optional<std::string> answer;
    // The parent is asked before the own records are searched, so its function runs even when an
    // own record then replaces its answer.
    if (parent_) answer = parent_->seriailizeOverride(value);
    const QD_WSTypeID type = QD_WSGetQD_WSTypeIDFromKXType(value);
    // The first record of the type decides: a later one for the same type is not reached, and an
    // empty function or a nullopt answer still hides the parent's.
    for (const SerializationRecord& record : serializationOverrides_)
        if (record.type == type) return record.function ? record.function(handle_, value) : std::nullopt;
    return answer;
}

std::optional<qk::Value> QD_WSSerializerBase::deserilizeOverride(const QD_XMLTreeRef& element,
                                                                const QD_AutoDict& scope,
                                                                std::optional<std::string_view> typeText,
                                                                const QD_XMLTreeRef& root) const {
    if (parent_)
        if (auto answer = parent_->deserilizeOverride(element, scope, typeText, root)) return answer;
    // Skips qualifying the element's name when there is nothing to match it against.
    if (deserializationOverrides_.empty()) return std::nullopt;
    const QD_QualifiedName name = QD_xmlNamespaceQualify(scope, QD_getElementName(element));
    const std::optional<std::string_view> namespaceName =
        name.namespaceName ? std::optional<std::string_view>(*name.namespaceName) : std::nullopt;
    for (const DeserializationRecord& record : deserializationOverrides_) {
        const auto namePattern = record.typeName ? std::optional<std::string_view>(*record.typeName) : std::nullopt;
        const auto nsPattern =
            record.typeNamespace ? std::optional<std::string_view>(*record.typeNamespace) : std::nullopt;
        // Registration order matters, since the first match ends the search even if its function
        // is empty or gives nullopt. A "*", "*" record added first hides those added after it.
        if (QD_wildcardMatches(namespaceName, nsPattern) &&
            QD_wildcardMatches(std::string_view(name.localName), namePattern))
            return record.function ? record.function(handle_, element, root) : std::nullopt;
    }
    return std::nullopt;
}

// The destination's old fields are overwritten without a release, so pass one that holds no
// retained info.
void QD_WSSerializerBase::retainContext(QD_WSClientContext& destination, const QD_WSClientContext* source) {
    if (!source) {
        destination = QD_WSClientContext{};
        return;
    }
    destination = *source;
    // What retain returns replaces the info, and that pointer is the one releaseContext later
    // hands to release.
    if (destination.info && destination.retain) destination.info = destination.retain(destination.info);
}

void QD_WSSerializerBase::releaseContext(QD_WSClientContext& context) {
    if (context.info && context.release) context.release(context.info);
    // Zeroing the fields makes a second call on the same context do nothing.
    context = QD_WSClientContext{};
}
