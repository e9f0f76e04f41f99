/*
 * Lets a C host create, configure and run protocol handlers and method calls through counted
 * handles. An entry point unpacks the handle and the boxed arguments, calls the working object
 * behind the handle, and boxes the answer as a new reference for the host. The protocol's text
 * decides which working object is built; handle and object are then tied to each other until the
 * handle is destroyed. Host procedures become closures that convert values both ways and keep the
 * host's context alive. Exceptions are stopped at this boundary, so a failure shows up as null or
 * as nothing done.
 */
#include "webservices/WSCInterface.h"

#include <atomic>
#include <optional>
#include <string>

#include "platform/PropertyList.h"
#include "webservices/WSCValues.h"
#include "webservices/WSDebug.h"
#include "webservices/XMLRPCMethodInvocation.h"
#include "webservices/XMLRPCProtocolHandler.h"

namespace {

// None stands for a missing name as well as an unknown one. SOAP is told apart from it, though
// both creation paths answer null for either.
enum class Protocol { None, XMLRPC, SOAP };

// By text, not by object: a host may well build its own "XML-RPC" string, or read one from a
// saved call, and expects the same handler as with the constant.
Protocol protocolOf(const std::string* name) {
    // QK_stringOf gives null for a null reference and for one that is not a string, so both end
    // here.
    if (!name) return Protocol::None;
    if (*name == "XML-RPC") return Protocol::XMLRPC;
    if (*name == "SOAP-1999" || *name == "SOAP-2001") return Protocol::SOAP;
    return Protocol::None;
}

std::string describeProtocolHandler(const QD_CPlusKXObject& handle) {
    return "QD_OpaqueQD_WSProtocolHandlerRef{" + std::to_string(handle.retainCount()) + "}";
}

std::string describeMethodInvocation(const QD_CPlusKXObject& handle) {
    // The cast holds because only kMethodInvocationClass names this function, and only
    // makeMethodInvocation creates objects under that class's type ID.
    const auto* call = static_cast<const QD_OpaqueQD_WSMethodInvocationRef&>(handle).object.get();
    std::string url = "(null)";
    std::string name = "(null)";
    if (call) {
        if (call->getServiceURL()) url = call->getServiceURL()->absoluteString();
        // The property can hold a value that is not a string; its description is shown then. A
        // missing property leaves "(null)", so a call with a count of 1 and no name ends in "{1}
        // [url] [(null)]".
        if (std::optional<qk::Value> property = call->getProperty(QD_kWSAgreementMethodName))
            name = property->isString() ? property->asString() : property->description();
    }
    return "WSMethodInvocation{" + std::to_string(handle.retainCount()) + "} [" + url + "] [" + name + "]";
}

const QD_KXRuntimeClass kProtocolHandlerClass{"QD_OpaqueQD_WSProtocolHandlerRef", describeProtocolHandler};
const QD_KXRuntimeClass kMethodInvocationClass{"QD_OpaqueQD_WSMethodInvocationRef", describeMethodInvocation};
// One slot for each class, passed to ensureTypeID together with the class record. They are atomic
// because hosts may ask for a type ID from several threads.
std::atomic<QD_KXRuntimeTypeID> gProtocolHandlerTypeID{0};
std::atomic<QD_KXRuntimeTypeID> gMethodInvocationTypeID{0};

// A host's context kept for as long as the override that carries it is registered.
struct HeldContext {
    // The member initializer has already zeroed context when this body runs, so retainContext
    // starts from an empty structure.
    explicit HeldContext(const QD_WSClientContext* source) { QD_WSSerializerBase::retainContext(context, source); }
    ~HeldContext() { QD_WSSerializerBase::releaseContext(context); }
    // A copy would release the same context a second time after a single retain. Closures share
    // one HeldContext through a shared_ptr instead.
    HeldContext(const HeldContext&) = delete;
    HeldContext& operator=(const HeldContext&) = delete;
    QD_WSClientContext context{};
};

// Turns a host's C procedure into the function form the working objects store. Copies of the
// closure share one HeldContext, so registering it under two type codes retains the context once,
// and the release comes when the last copy is gone.
template <class Handle, class Proc>
QD_WSSerializationOverride serializationOverride(Proc proc, const QD_WSClientContext* context) {
    auto held = std::make_shared<HeldContext>(context);
    return [proc, held](QD_CPlusKXObject* handle, const qk::Value& value) -> std::optional<std::string> {
        // Both references live for this one call. A procedure that wants to keep the object must
        // retain it, and the reference it returns is taken over and released here.
        QK_OwnedRef object(QK_createRef(value));
        QK_OwnedRef text(proc(static_cast<Handle>(handle), object.get(), held->context.info));
        // The text is copied out before the box that holds it is released. A null result, or one
        // that is not a string, is reported as no text.
        if (const std::string* s = QK_stringOf(text.get())) return *s;
        return std::nullopt;
    };
}

// The counterpart for reading: the host's procedure gets an XML element and the root of its tree
// and answers a value. Handle is the type of reference the procedure expects, so one template
// serves handlers and calls.
template <class Handle, class Proc>
QD_WSDeserializationOverride deserializationOverride(Proc proc, const QD_WSClientContext* context) {
    auto held = std::make_shared<HeldContext>(context);
    return [proc, held](QD_CPlusKXObject* handle, const QD_XMLTreeRef& element,
                        const QD_XMLTreeRef& root) -> std::optional<qk::Value> {
        // The element and root are lent for the length of the call. The returned reference is
        // owned here, and its value is copied out before the release; null or a handle comes back
        // as no value.
        QK_OwnedRef value(proc(static_cast<Handle>(handle), element.get(), root.get(), held->context.info));
        return QK_valueOf(value.get());
    };
}

// The web-service type codes an override for values of a platform type is registered under:
// numbers are one platform type and two codes.
std::vector<QD_WSTypeID> typeCodesOf(QK_TypeID type) {
    using K = QK_ValueBox::Kind;
    // The Number kind stands in two rows, so the type from QK_NumberGetTypeID yields
    // eWSIntegerType and eWSDoubleType. URLs and other objects have no row, so an override for
    // them is registered under no code.
    static const std::pair<QD_WSTypeID, K> kCodes[] = {
        {eWSNullType, K::Null},     {eWSBooleanType, K::Boolean}, {eWSIntegerType, K::Number},
        {eWSDoubleType, K::Number}, {eWSStringType, K::String},   {eWSDateType, K::Date},
        {eWSDataType, K::Data},     {eWSArrayType, K::Array},     {eWSDictionaryType, K::Dictionary},
    };
    std::vector<QD_WSTypeID> codes;
    // Zero is what QK_GetTypeID answers for a null reference, so it must not match a kind.
    for (const auto& [code, kind] : kCodes)
        if (type != 0 && QK_ValueBox::typeIDOf(kind) == type) codes.push_back(code);
    return codes;
}

// Keeps "not given" apart from an empty string: a null reference, or one that is not a string,
// becomes nullopt.
std::optional<std::string> optionalText(QK_StringRef string) {
    const std::string* text = QK_stringOf(string);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

QK_DataRef dataRef(const qk::DataRef& data) { return data ? QK_createTyped<QK_DataRef>(qk::Value(data)) : nullptr; }

// Builds the handle first and sets the back pointer second, because the object can only learn the
// handle's address once the handle exists. The handle owns the object, and the host owns the
// reference returned.
QD_WSProtocolHandlerRef makeProtocolHandler(std::unique_ptr<QD_WSProtocolHandler> handler) {
    auto* handle = QD_CPlusKXObject::create<QD_OpaqueQD_WSProtocolHandlerRef>(
        static_cast<QD_KXRuntimeTypeID>(QD_WSProtocolHandlerGetTypeID()), std::move(handler));
    handle->object->setHandle(handle);
    return handle;
}

// Same order as makeProtocolHandler. The back pointer is what a call can later pass to host
// procedures as their first argument.
QD_WSMethodInvocationRef makeMethodInvocation(std::unique_ptr<QD_WebServiceMethodInvocation> invocation) {
    auto* handle = QD_CPlusKXObject::create<QD_OpaqueQD_WSMethodInvocationRef>(
        static_cast<QD_KXRuntimeTypeID>(QD_WSMethodInvocationGetTypeID()), std::move(invocation));
    handle->object->setHandle(handle);
    return handle;
}

// Nothing thrown inside the library crosses into a C host: an entry point that meets an
// exception answers what it answers for a null argument.
template <class F, class R = std::invoke_result_t<F>>
R guarded(F&& body) noexcept {
    // noexcept holds because the catch takes everything the body throws. If boxing a result runs
    // out of memory, for example, the host gets a null reference instead of a terminated process.
    try {
        return body();
    } catch (...) {
        // Setters return nothing and take the first branch; for the functions that answer a
        // reference, R{} is null.
        if constexpr (std::is_void_v<R>)
            return;
        else
            return R{};
    }
}

}  // namespace

QD_OpaqueQD_WSProtocolHandlerRef::QD_OpaqueQD_WSProtocolHandlerRef(std::unique_ptr<QD_WSProtocolHandler> handler)
    : object(std::move(handler)) {}

QD_OpaqueQD_WSProtocolHandlerRef::~QD_OpaqueQD_WSProtocolHandlerRef() {
    // The back pointer is cleared before the object goes, so code running during the object's
    // destruction finds no handle that is already being torn down. The explicit reset makes that
    // happen while this body still runs.
    if (object) object->setHandle(nullptr);
    object.reset();
}

QD_OpaqueQD_WSMethodInvocationRef::QD_OpaqueQD_WSMethodInvocationRef(
    std::unique_ptr<QD_WebServiceMethodInvocation> invocation)
    : object(std::move(invocation)) {}

QD_OpaqueQD_WSMethodInvocationRef::~QD_OpaqueQD_WSMethodInvocationRef() {
    // As for protocol handlers: cut the link back first, then destroy the call while the handle's
    // base part still exists.
    if (object) object->setHandle(nullptr);
    object.reset();
}

extern "C" {

// ---- protocol handlers ----

QK_TypeID QD_WSProtocolHandlerGetTypeID(void) {
    // Also called by makeProtocolHandler, so the class has its type ID before the first handle is
    // created.
    return QD_CPlusKXObject::ensureTypeID(kProtocolHandlerClass, gProtocolHandlerTypeID);
}

// The allocator argument is ignored. An unknown protocol and a protocol that is not a string both
// answer null.
QD_WSProtocolHandlerRef QD_WSProtocolHandlerCreate(QK_AllocatorRef, QK_StringRef protocol) {
    return guarded([&]() -> QD_WSProtocolHandlerRef {
        // Runs ahead of the construction of a working object; the two functions that create method
        // calls keep the same order.
        QD_wsInitStatics();
        switch (protocolOf(QK_stringOf(protocol))) {
            case Protocol::XMLRPC: return makeProtocolHandler(std::make_unique<QD_XMLRPCProtocolHandler>());
            case Protocol::SOAP:  // the SOAP handler is not built yet
            case Protocol::None: return nullptr;
        }
        // Each enumerator returns inside the switch. This line covers the path after it, and
        // leaving out a default lets the compiler warn when a Protocol is added.
        return nullptr;
    });
}

// Only the handler and the method name are required. Parameters, order and extras that are null or
// of another kind reach createRequest as null pointers.
QK_DataRef QD_WSProtocolHandlerCopyRequestDocument(QD_WSProtocolHandlerRef ref, QK_StringRef methodName,
                                                   QK_DictionaryRef methodParams, QK_ArrayRef methodParamOrder,
                                                   QK_DictionaryRef methodExtras) {
    return guarded([&]() -> QK_DataRef {
        QD_WSProtocolHandler* handler = QD_protocolHandlerOf(ref);
        const std::string* name = QK_stringOf(methodName);
        if (!handler || !name) return nullptr;
        // The C signature has no place for the message, so the host learns of a failure only
        // through the null answer.
        std::optional<std::string> error;
        return dataRef(handler->createRequest(*name, QK_dictionaryOf(methodParams), QK_arrayOf(methodParamOrder),
                                              QK_dictionaryOf(methodExtras), &error));
    });
}

QK_DataRef QD_WSProtocolHandlerCopyReplyDocument(QD_WSProtocolHandlerRef ref, QK_DictionaryRef methodContext,
                                                 QK_TypeRef resultValue) {
    return guarded([&]() -> QK_DataRef {
        QD_WSProtocolHandler* handler = QD_protocolHandlerOf(ref);
        if (!handler) return nullptr;
        // The value is held in this local because createReply takes a pointer to it. A null
        // reference or a handle becomes a null pointer, which differs from a box holding the null
        // value.
        const std::optional<qk::Value> result = QK_valueOf(resultValue);
        std::optional<std::string> error;
        return dataRef(handler->createReply(QK_dictionaryOf(methodContext), result ? &*result : nullptr, &error));
    });
}

QK_DataRef QD_WSProtocolHandlerCopyFaultDocument(QD_WSProtocolHandlerRef ref, QK_DictionaryRef methodContext,
                                                 QK_DictionaryRef faultDict) {
    return guarded([&]() -> QK_DataRef {
        QD_WSProtocolHandler* handler = QD_protocolHandlerOf(ref);
        if (!handler) return nullptr;
        std::optional<std::string> error;
        // Neither dictionary is checked here; one that is missing or of another kind is passed on
        // as null.
        return dataRef(handler->createFault(QK_dictionaryOf(methodContext), QK_dictionaryOf(faultDict), &error));
    });
}

QK_DictionaryRef QD_WSProtocolHandlerCopyRequestDictionary(QD_WSProtocolHandlerRef ref, QK_DataRef data) {
    return guarded([&]() -> QK_DictionaryRef {
        QD_WSProtocolHandler* handler = QD_protocolHandlerOf(ref);
        const qk::Data* bytes = QK_dataOf(data);
        if (!handler || !bytes) return nullptr;
        std::optional<std::string> error;
        // The view points into the host's data object, which must therefore stay alive until
        // parsing ends. UTF-8 is passed as the encoding argument.
        std::optional<qk::Dictionary> request = handler->parsePostData(bytes->view(), QD_TextEncoding::UTF8, &error);
        return request ? QK_createTyped<QK_DictionaryRef>(std::move(*request)) : nullptr;
    });
}

QK_DictionaryRef QD_WSProtocolHandlerCopyReplyDictionary(QD_WSProtocolHandlerRef ref, QK_StringRef methodName,
                                                         QK_DataRef data) {
    return guarded([&]() -> QK_DictionaryRef {
        QD_WSProtocolHandler* handler = QD_protocolHandlerOf(ref);
        const std::string* name = QK_stringOf(methodName);
        const qk::Data* bytes = QK_dataOf(data);
        if (!handler || !name || !bytes) return nullptr;
        std::optional<std::string> error;
        // parseReplyData's answer is boxed without a test, unlike the optional from parsePostData
        // above, so this path has no null of its own for a reply that could not be parsed.
        return QK_createTyped<QK_DictionaryRef>(
            handler->parseReplyData(*name, bytes->view(), QD_TextEncoding::UTF8, &error));
    });
}

QK_TypeRef QD_WSProtocolHandlerCopyProperty(QD_WSProtocolHandlerRef ref, QK_StringRef propertyName) {
    return guarded([&]() -> QK_TypeRef {
        QD_WSProtocolHandler* handler = QD_protocolHandlerOf(ref);
        const std::string* key = QK_stringOf(propertyName);
        if (!handler || !key) return nullptr;
        std::optional<qk::Value> value = handler->getProperty(*key);
        // Null means there is no such property or an argument was unusable. A property that holds
        // the null value comes back as QK_Null instead.
        return value ? QK_createRef(std::move(*value)) : nullptr;
    });
}

void QD_WSProtocolHandlerSetProperty(QD_WSProtocolHandlerRef ref, QK_StringRef propertyName,
                                     QK_TypeRef propertyValue) {
    guarded([&] {
        QD_WSProtocolHandler* handler = QD_protocolHandlerOf(ref);
        const std::string* key = QK_stringOf(propertyName);
        if (!handler || !key) return;
        // Three cases: a boxed value is passed on, a null reference is passed on as nullopt, and a
        // reference that is no value box stops at the next test.
        std::optional<qk::Value> value = QK_valueOf(propertyValue);
        if (propertyValue && !value) return;  // a handle is no property value
        handler->setProperty(*key, std::move(value));
    });
}

void QD_WSProtocolHandlerSetSerializationOverride(QD_WSProtocolHandlerRef protocol, QK_TypeID objType,
                                                  QD_WSProtocolHandlerSerializationProcPtr serializationProc,
                                                  const QD_WSClientContext* context) {
    guarded([&] {
        QD_WSProtocolHandler* handler = QD_protocolHandlerOf(protocol);
        if (!handler || !serializationProc) return;
        QD_WSSerializationOverride function =
            serializationOverride<QD_WSProtocolHandlerRef>(serializationProc, context);
        // One function serves each code of the type, so an override for numbers covers integers
        // and doubles. The context argument is null because the closure already carries the host's
        // context.
        for (QD_WSTypeID code : typeCodesOf(objType)) handler->addSerializationOverride(code, function, nullptr);
    });
}

void QD_WSProtocolHandlerSetDeserializationOverride(QD_WSProtocolHandlerRef protocol, QK_StringRef typeNamespace,
                                                    QK_StringRef typeName,
                                                    QD_WSProtocolHandlerDeserializationProcPtr deserializationProc,
                                                    const QD_WSClientContext* context) {
    guarded([&] {
        QD_WSProtocolHandler* handler = QD_protocolHandlerOf(protocol);
        if (!handler || !deserializationProc) return;
        // A missing namespace or name is passed on as nullopt, not as an empty string. The context
        // travels inside the closure here too.
        handler->addDeserializationOverride(
            optionalText(typeNamespace), optionalText(typeName),
            deserializationOverride<QD_WSProtocolHandlerRef>(deserializationProc, context), nullptr);
    });
}

// ---- method calls ----

QK_TypeID QD_WSMethodInvocationGetTypeID(void) {
    return QD_CPlusKXObject::ensureTypeID(kMethodInvocationClass, gMethodInvocationTypeID);
}

// The URL is required and checked before anything else. A missing method name is accepted and
// reaches the call as nullopt.
QD_WSMethodInvocationRef QD_WSMethodInvocationCreate(QK_URLRef url, QK_StringRef methodName, QK_StringRef protocol) {
    return guarded([&]() -> QD_WSMethodInvocationRef {
        std::shared_ptr<const qk::URL> serviceURL = QK_urlOf(url);
        if (!serviceURL) return nullptr;
        QD_wsInitStatics();
        switch (protocolOf(QK_stringOf(protocol))) {
            case Protocol::XMLRPC:
                // The host's URL is shared and const, so the call gets a copy of its own.
                return makeMethodInvocation(std::make_unique<QD_XMLRPCQD_WebServiceMethodInvocation>(
                    std::make_shared<qk::URL>(*serviceURL), optionalText(methodName)));
            case Protocol::SOAP:  // the SOAP call is not built yet
            case Protocol::None: return nullptr;
        }
        return nullptr;
    });
}

// Restores a call from the XML property list that QD_WSMethodInvocationCopySerialization writes.
// The root must be a dictionary, and the protocol is read from it, so one without a known protocol
// name answers null.
QD_WSMethodInvocationRef QD_QD_WSMethodInvocationCreateFromSerialization(QK_DataRef contract) {
    return guarded([&]() -> QD_WSMethodInvocationRef {
        const qk::Data* bytes = QK_dataOf(contract);
        if (!bytes) return nullptr;
        std::optional<qk::Value> plist = qk::propertyListFromXMLData(bytes->view());
        // agreement points into plist, so plist has to outlive the constructor call below.
        const qk::Dictionary* agreement = plist ? plist->dictionaryIf() : nullptr;
        if (!agreement) return nullptr;
        QD_wsInitStatics();
        switch (protocolOf(agreement->stringFor(QD_kWSAgreementProtocolType))) {
            case Protocol::XMLRPC:
                return makeMethodInvocation(std::make_unique<QD_XMLRPCQD_WebServiceMethodInvocation>(*agreement));
            case Protocol::SOAP:
            case Protocol::None: return nullptr;
        }
        return nullptr;
    });
}

QK_DataRef QD_WSMethodInvocationCopySerialization(QD_WSMethodInvocationRef invocation) {
    return guarded([&]() -> QK_DataRef {
        QD_WebServiceMethodInvocation* call = QD_methodInvocationOf(invocation);
        if (!call) return nullptr;
        // Null also results when the agreement cannot be written as a property list.
        std::optional<std::string> xml = qk::propertyListXMLString(call->copyAgreement());
        if (!xml) return nullptr;
        return QK_createTyped<QK_DataRef>(qk::Value(qk::Data::fromString(*xml)));
    });
}

void QD_WSMethodInvocationSetProperty(QD_WSMethodInvocationRef invocation, QK_StringRef propertyName,
                                      QK_TypeRef propertyValue) {
    guarded([&] {
        QD_WebServiceMethodInvocation* call = QD_methodInvocationOf(invocation);
        const std::string* key = QK_stringOf(propertyName);
        if (!call || !key) return;
        std::optional<qk::Value> value = QK_valueOf(propertyValue);
        // Tells a null reference, which is passed on as no value, from a handle, which is refused
        // and leaves the property as it was.
        if (propertyValue && !value) return;
        call->setProperty(*key, std::move(value));
    });
}

QK_TypeRef QD_WSMethodInvocationCopyProperty(QD_WSMethodInvocationRef invocation, QK_StringRef propertyName) {
    return guarded([&]() -> QK_TypeRef {
        QD_WebServiceMethodInvocation* call = QD_methodInvocationOf(invocation);
        const std::string* key = QK_stringOf(propertyName);
        if (!call || !key) return nullptr;
        std::optional<qk::Value> value = call->getProperty(*key);
        return value ? QK_createRef(std::move(*value)) : nullptr;
    });
}

void QD_WSMethodInvocationSetParameters(QD_WSMethodInvocationRef invocation, QK_DictionaryRef parameters,
                                        QK_ArrayRef parameterOrder) {
    guarded([&] {
        // Both arguments may be null or of the wrong kind; the call then receives null pointers.
        if (QD_WebServiceMethodInvocation* call = QD_methodInvocationOf(invocation))
            call->setParameters(QK_dictionaryOf(parameters), QK_arrayOf(parameterOrder));
    });
}

QK_DictionaryRef QD_WSMethodInvocationCopyParameters(QD_WSMethodInvocationRef invocation,
                                                     QK_ArrayRef* parameterOrder) {
    // Cleared ahead of the guarded part, so the host reads null and not an old pointer on every
    // early exit or exception.
    if (parameterOrder) *parameterOrder = nullptr;
    return guarded([&]() -> QK_DictionaryRef {
        QD_WebServiceMethodInvocation* call = QD_methodInvocationOf(invocation);
        if (!call) return nullptr;
        std::optional<qk::Dictionary> values;
        std::optional<qk::Array> order;
        call->getParameters(&values, &order);
        // Held by an owner until the values are boxed too: if that step throws, or the host passed
        // no place for the order, the array is released here.
        QK_OwnedRef orderRef(order ? QK_createRef(std::move(*order)) : nullptr);
        QK_DictionaryRef result = values ? QK_createTyped<QK_DictionaryRef>(std::move(*values)) : nullptr;
        if (parameterOrder) *parameterOrder = static_cast<QK_ArrayRef>(orderRef.release());
        return result;
    });
}

void QD_WSMethodInvocationSetCallBack(QD_WSMethodInvocationRef invocation,
                                      QD_WSMethodInvocationCallBackProcPtr clientCB,
                                      const QD_WSClientContext* context) {
    guarded([&] {
        QD_WebServiceMethodInvocation* call = QD_methodInvocationOf(invocation);
        if (!call) return;
        // Without a client procedure this stays empty and is still passed to setCallback, together
        // with the context.
        QD_WSMethodInvocationCallback callback;
        // Only the procedure is captured. The info pointer arrives as an argument at each call,
        // because here the context goes to setCallback and not into the closure.
        if (clientCB)
            callback = [clientCB](QD_CPlusKXObject* handle, void* info, qk::Dictionary result) {
                // The host owns the dictionary it receives and releases it.
                clientCB(static_cast<QD_WSMethodInvocationRef>(handle), info,
                         QK_createTyped<QK_DictionaryRef>(std::move(result)));
            };
        call->setCallback(std::move(callback), context);
    });
}

void QD_WSMethodInvocationAddSerializationOverride(QD_WSMethodInvocationRef invocation, QK_TypeID objType,
                                                   QD_WSMethodInvocationSerializationProcPtr serializationProc,
                                                   const QD_WSClientContext* context) {
    guarded([&] {
        QD_WebServiceMethodInvocation* call = QD_methodInvocationOf(invocation);
        if (!call || !serializationProc) return;
        QD_WSSerializationOverride function =
            serializationOverride<QD_WSMethodInvocationRef>(serializationProc, context);
        // Same scheme as for protocol handlers: one shared closure for each code of the type, with
        // no separate context.
        for (QD_WSTypeID code : typeCodesOf(objType)) call->addSerializationOverride(code, function, nullptr);
    });
}

void QD_WSMethodInvocationAddDeserializationOverride(QD_WSMethodInvocationRef invocation,
                                                     QK_StringRef typeNamespace, QK_StringRef typeName,
                                                     QD_WSMethodInvocationDeserializationProcPtr deserializationProc,
                                                     const QD_WSClientContext* context) {
    guarded([&] {
        QD_WebServiceMethodInvocation* call = QD_methodInvocationOf(invocation);
        if (!call || !deserializationProc) return;
        call->addDeserializationOverride(
            optionalText(typeNamespace), optionalText(typeName),
            deserializationOverride<QD_WSMethodInvocationRef>(deserializationProc, context), nullptr);
    });
}

void QD_WSMethodInvocationScheduleWithRunLoop(QD_WSMethodInvocationRef invocation, QK_RunLoopRef runLoop,
                                              QK_StringRef runLoopMode) {
    guarded([&] {
        QD_WebServiceMethodInvocation* call = QD_methodInvocationOf(invocation);
        const std::string* mode = QK_stringOf(runLoopMode);
        // The run loop and a mode string are both required; if either is missing, the schedule is
        // left unchanged.
        if (!call || !runLoop || !mode) return;
        call->scheduleWithRunLoop(QK_runLoopOf(runLoop), *mode);
    });
}

void QD_WSMethodInvocationUnscheduleFromRunLoop(QD_WSMethodInvocationRef invocation, QK_RunLoopRef runLoop,
                                                QK_StringRef runLoopMode) {
    guarded([&] {
        QD_WebServiceMethodInvocation* call = QD_methodInvocationOf(invocation);
        const std::string* mode = QK_stringOf(runLoopMode);
        if (!call || !runLoop || !mode) return;
        // Applies the same checks as scheduling. The host should name the same loop and mode it
        // scheduled with.
        call->unscheduleFromRunLoop(QK_runLoopOf(runLoop), *mode);
    });
}

QK_DictionaryRef QD_WSMethodInvocationInvoke(QD_WSMethodInvocationRef invocation) {
    return guarded([&]() -> QK_DictionaryRef {
        QD_WebServiceMethodInvocation* call = QD_methodInvocationOf(invocation);
        if (!call) return nullptr;
        // The result dictionary is boxed as it comes; QD_WSMethodResultIsFault tells a fault from
        // a normal result.
        return QK_createTyped<QK_DictionaryRef>(call->invoke());
    });
}

// Runs outside guarded, as it only looks up a value. A result without the flag, or with a flag
// that is not a boolean, does not count as a fault.
bool QD_WSMethodResultIsFault(QK_DictionaryRef methodResult) {
    const qk::Dictionary* result = QK_dictionaryOf(methodResult);
    if (!result) return false;
    const qk::Value* flag = result->find(QD_kWSResultIsFault);
    return flag && flag->boolIf() && *flag->boolIf();
}

}  // extern "C"
