// The common base of protocol handlers and method calls: properties, serialization and
// deserialization overrides, and an optional parent serializer that is consulted first (a
// temporary handler made by a method call has the call as parent, so the call's properties
// and overrides apply to it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The context record of callbacks and overrides (QD_WSClientContext) is the C interface's.
// The library keeps C++ constants of the names that header exports, so it sees only its types.
#define QD_WS_INTERNAL_NAMES 1
#include "QuindleKit/QDWebServices.h"
#include "QuindleKit/Value.h"
#include "webservices/WSHolders.h"
#include "webservices/WSTypes.h"
#include "webservices/WSXMLTree.h"

class QD_CPlusKXObject;

// (handle, value) -> the XML text that stands for the value's content inside <value>, or
// nullopt to let the writer go on as without the override. Host context is bound into the
// function by whoever registers it.
using QD_WSSerializationOverride =
    std::function<std::optional<std::string>(QD_CPlusKXObject* handle, const qk::Value& value)>;
// (handle, element tree, root tree) -> the value the element stands for, or nullopt.
using QD_WSDeserializationOverride = std::function<std::optional<qk::Value>(
    QD_CPlusKXObject* handle, const QD_XMLTreeRef& element, const QD_XMLTreeRef& root)>;

class QD_WSSerializerBase {
public:
    QD_WSSerializerBase() = default;
    QD_WSSerializerBase(const QD_WSSerializerBase&) = delete;
    QD_WSSerializerBase& operator=(const QD_WSSerializerBase&) = delete;
    virtual ~QD_WSSerializerBase();

    // Sets the value, or removes the key for nullopt.
    virtual void setProperty(std::string_view key, std::optional<qk::Value> value);
    // The parent's value when the parent has one, else this serializer's own, else nullopt.
    virtual std::optional<qk::Value> getProperty(std::string_view key) const;
    // Adds the entries whose keys are not present yet (present keys keep their value).
    void addProperties(const qk::Dictionary& properties);
    const qk::Dictionary& properties() const { return properties_; }

    // Overrides for values of one type code (QD_WSGetQD_WSTypeIDFromKXType). Return 0.
    int addSerializationOverride(QD_WSTypeID type, QD_WSSerializationOverride function,
                                 const QD_WSClientContext* context);
    // Overrides for elements whose qualified namespace and local name match the patterns ("" and
    // "*" match anything, otherwise equality ignoring case; none matches only "" and "*").
    int addDeserializationOverride(std::optional<std::string> typeNamespace, std::optional<std::string> typeName,
                                   QD_WSDeserializationOverride function, const QD_WSClientContext* context);

    // The parent's answer, unless this serializer has an override of the value's type code, whose
    // answer then counts instead (so a child's override wins over its parent's).
    std::optional<std::string> seriailizeOverride(const qk::Value& value) const;
    // The parent's answer when it gives one; else that of the first own override whose patterns
    // match the element's name qualified in the scope; else nullopt. typeText is not used.
    std::optional<qk::Value> deserilizeOverride(const QD_XMLTreeRef& element, const QD_AutoDict& scope,
                                               std::optional<std::string_view> typeText,
                                               const QD_XMLTreeRef& root) const;

    // A null source zeroes the destination; otherwise the fields are copied and the info kept
    // through retain when both are set.
    static void retainContext(QD_WSClientContext& destination, const QD_WSClientContext* source);
    // release(info) when both are set; then the fields are zeroed.
    static void releaseContext(QD_WSClientContext& context);

    // The handle that stands for this object in the C interface (set and cleared by it).
    QD_CPlusKXObject* handle() const { return handle_; }
    void setHandle(QD_CPlusKXObject* handle) { handle_ = handle; }
    // Not owned: the parent outlives this serializer.
    QD_WSSerializerBase* parent() const { return parent_; }
    void setParent(QD_WSSerializerBase* parent) { parent_ = parent; }

private:
    struct SerializationRecord {
        QD_WSTypeID type;
        QD_WSSerializationOverride function;
        QD_WSClientContext context;
    };
    struct DeserializationRecord {
        std::optional<std::string> typeNamespace;
        std::optional<std::string> typeName;
        QD_WSDeserializationOverride function;
        QD_WSClientContext context;
    };

    qk::Dictionary properties_;
    std::vector<SerializationRecord> serializationOverrides_;
    std::vector<DeserializationRecord> deserializationOverrides_;
    QD_CPlusKXObject* handle_ = nullptr;
    QD_WSSerializerBase* parent_ = nullptr;
};
