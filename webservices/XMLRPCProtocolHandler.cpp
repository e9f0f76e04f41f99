/*
 * Translates between XML-RPC documents and dictionaries of values, for both the calling and the
 * answering side. Reading goes from bytes to an XML tree and then through parseType, which
 * recurses through the array and struct helpers; writing goes through serialize, which recurses in
 * the same way into a line buffer that is encoded at the very end. An empty optional, false or a
 * null data reference reports failure up the recursion, with the message in the error argument.
 * Replies differ: a failed one is turned into a fault inside the result. Both recursions count
 * depth against the same limit.
 */
#include "webservices/XMLRPCProtocolHandler.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "platform/ASCII.h"
#include "webservices/WSCodecs.h"
#include "webservices/WSDebug.h"
#include "webservices/WSHolders.h"
#include "webservices/WSKeys.h"
#include "webservices/WSTypes.h"
#include "webservices/WSXMLHelpers.h"

namespace {

// These four characters are the whole of XML white space. The C library's isspace would also take
// vertical tab and form feed and depends on the locale.
bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is a view into the caller's characters, so the string it was cut from has to outlive
// it. That is why parseType keeps the text of a boolean or date in a named local before trimming.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isXMLSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isXMLSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Letter case is ignored, so VALUE matches value, but a namespace prefix is part of the name as
// written: x:value does not match.
bool isElementNamed(const QD_XMLTreeRef& node, std::string_view name) {
    return QD_treeIsElement(node) && qk::equalsIgnoringCase(node->node().string, name);
}

// Layout between tags: whitespace-only text, comments and processing instructions.
bool isLayout(const QD_XMLTreeRef& node) {
    switch (node->node().type) {
    case kKXXMLNodeTypeWhitespace:
    case kKXXMLNodeTypeComment:
    case kKXXMLNodeTypeProcessingInstruction:
        return true;
    case kKXXMLNodeTypeText:
        return trimmed(node->node().string).empty();
    // A CDATA section counts as content even when it holds nothing but spaces, and so does an
    // entity reference.
    default:
        return false;
    }
}

// The first child that is not layout, or null.
QD_XMLTreeRef firstContentChild(const QD_XMLTreeRef& tree) {
    for (const QD_XMLTreeRef& child : tree->children())
        if (!isLayout(child)) return child;
    return nullptr;
}

// The character data of an element: its text, CDATA, whitespace and entity-reference children
// joined (comments and processing instructions inside it do not split the text).
std::string textOf(const QD_XMLTreeRef& element) {
    std::string text;
    for (const QD_XMLTreeRef& child : element->children()) {
        switch (child->node().type) {
        case kKXXMLNodeTypeText:
        case kKXXMLNodeTypeWhitespace:
        case kKXXMLNodeTypeCDATASection:
            text += child->node().string;
            break;
        case kKXXMLNodeTypeEntityReference:
            text += QD_decodeEntityReference(std::string_view(child->node().string));
            break;
        default:
            break;
        }
    }
    return text;
}

// Messages quote offending text only up to a sensible length.
std::string quoted(std::string_view text) {
    constexpr size_t kLimit = 40;
    return "\"" + std::string(text.substr(0, kLimit)) + (text.size() > kLimit ? "...\"" : "\"");
}

void setError(std::optional<std::string>* error, std::string message) {
    if (error) *error = std::move(message);
}

double parseDouble(std::string_view text) {
    text = trimmed(text);
    // std::from_chars accepts a minus sign but no plus sign, so without this step "+1.5" would
    // read as 0.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    // Unlike an integer, a double never fails to read. Parsing stops at the first character that
    // does not fit and the rest is ignored, so "1.5 kg" gives 1.5, while "abc", an empty text and
    // an out-of-range "1e999" give 0.
    return ec == std::errc() ? value : 0;
}

std::optional<qk::Value> parseStruct(const QD_XMLTreeRef& structElement, std::optional<std::string>* error,
                                     size_t depth);

// The depth passed in is that of the value element holding the array, so the items are parsed one
// step deeper. One bad item fails the whole array; no partial result is returned.
std::optional<qk::Value> parseArray(const QD_XMLTreeRef& arrayElement, std::optional<std::string>* error,
                                    size_t depth) {
    const QD_XMLTreeRef data = firstContentChild(arrayElement);
    if (!isElementNamed(data, "data")) {
        setError(error, "<array> should only containa single <data> element");
        return std::nullopt;
    }
    // Layout children are left out of the count so that the reservation matches the number of
    // items to be stored.
    size_t count = 0;
    for (const QD_XMLTreeRef& child : data->children()) count += isLayout(child) ? 0 : 1;
    qk::Array values;
    values.reserve(count);
    for (const QD_XMLTreeRef& child : data->children()) {
        if (isLayout(child)) continue;
        if (!isElementNamed(child, "value")) {
            setError(error, "non-value element found in <data> part of <array>");
            return std::nullopt;
        }
        auto value = QD_XMLRPCProtocolHandler::parseType(child, error, depth + 1);
        if (!value) return std::nullopt;
        values.push_back(std::move(*value));
    }
    return qk::Value(std::move(values));
}

// One child of a member into the name or the value slot.
bool checkStructChild(const QD_XMLTreeRef& child, std::optional<std::string>& name, std::optional<qk::Value>& value,
                      std::optional<std::string>* error, size_t depth) {
    if (isElementNamed(child, "name")) {
        // The slots double as markers for what has been seen. Because the caller passes the same
        // two for both children, name and value may come in either order, while a second one of
        // the same kind is an error.
        if (name) {
            setError(error, "too many <name> elements for a <member>");
            return false;
        }
        name = textOf(child);
        return true;
    }
    if (isElementNamed(child, "value")) {
        if (value) {
            setError(error, "too many <value> elements for a <member>");
            return false;
        }
        value = QD_XMLRPCProtocolHandler::parseType(child, error, depth + 1);
        // When the value did not decode, parseType has already put its message into error, so
        // nothing is added here.
        return value.has_value();
    }
    setError(error, "unknown element in <member>");
    return false;
}

std::optional<qk::Value> parseStruct(const QD_XMLTreeRef& structElement, std::optional<std::string>* error,
                                     size_t depth) {
    qk::Dictionary members;
    for (const QD_XMLTreeRef& member : structElement->children()) {
        if (isLayout(member)) continue;
        // The first two children that are not layout, and whether there is any.
        const QD_XMLTreeRef* parts[2] = {nullptr, nullptr};
        size_t found = 0;
        for (const QD_XMLTreeRef& part : member->children()) {
            if (isLayout(part)) continue;
            // The loop variable is a reference, so this is the address of the entry in the
            // member's own child list, not of a temporary. It stays valid after the loop because
            // built trees are not changed.
            parts[found++] = &part;
            // Stopping here keeps the index within the two slots; children after the second are
            // not looked at.
            if (found == 2) break;
        }
        if (found == 0) {
            setError(error, "empty <member> element");
            return std::nullopt;
        }
        std::optional<std::string> name;
        std::optional<qk::Value> value;
        if (!checkStructChild(*parts[0], name, value, error, depth)) return std::nullopt;
        if (found > 1 && !checkStructChild(*parts[1], name, value, error, depth)) return std::nullopt;
        if (found > 1 && !name) {
            setError(error, "missing <name> element for <member>");
            return std::nullopt;
        }
        // A member with just one child, a name or a value alone, gets this far without an error
        // and simply adds nothing to the struct.
        if (name && value) members.set(std::move(*name), std::move(*value));
    }
    return qk::Value(std::move(members));
}

// The number as a 32-bit integer: exactly, 0 when it is a number that is not one, -1 otherwise.
int32_t faultCodeOf(const qk::Dictionary& fault) {
    const qk::Value* code = fault.find("faultCode");
    // A code sent as text does not count: a faultCode holding the string "4" gives -1, not 4.
    if (!code || !code->isNumber()) return -1;
    return QD_AutoScalar(*code).toInt();
}

// Text as it goes into character data: the five markup characters as entities, and CR as a
// character reference, which XML readers would otherwise turn into LF. One pass, appended to
// the line in place: documents hold many short texts.
void appendEscaped(std::string& out, std::string_view text) {
    const auto special = [](char c) { return c == '&' || c == '\'' || c == '"' || c == '<' || c == '>' || c == '\r'; };
    size_t from = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (!special(c)) continue;
        // Copies the untouched stretch before the special character in one go. For "a<b" this
        // appends "a", the switch appends the entity, and from moves to 2, leaving "b" for the
        // append after the loop.
        out.append(text.data() + from, at - from);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '"': out += "&quot;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += "&#13;"; break;
        }
        from = at + 1;
    }
    // Writes what follows the last special character. A text without any is copied whole by this
    // single call.
    out.append(text.data() + from, text.size() - from);
}

std::string escapeText(std::string_view text) {
    std::string out;
    appendEscaped(out, text);
    return out;
}

// One line "<open>content<close>", the content already as it goes into the document.
void appendElementLine(QD_XMLBuffer& buffer, int level, std::string_view open, std::string_view content,
                       std::string_view close) {
    // The line is built directly inside the buffer, which avoids joining the three parts in a
    // temporary string first.
    std::string& line = buffer.beginLine(level);
    line += open;
    line += content;
    line += close;
    buffer.endLine();
}

QD_TextEncoding encodingOfContext(const qk::Dictionary* context) {
    // parsePostData stores the encoding of a request under this same key, so handing its
    // dictionary to createReply or createFault as the context lets the answer use the encoding of
    // the request. Without a context the answer is UTF-8.
    const int32_t code = context ? QD_getDictNumber(*context, QD_kWSTextEncoding, static_cast<int32_t>(QD_TextEncoding::UTF8))
                                 : static_cast<int32_t>(QD_TextEncoding::UTF8);
    return QD_textEncodingFromNumber(code);
}

qk::DataRef finish(const QD_XMLBuffer& buffer, std::optional<std::string>* error) {
    // The text is converted to the target encoding only now, so a document whose values were all
    // serialized without complaint can still fail here. Callers have to treat null as failure even
    // after serialize returned true.
    qk::DataRef data = buffer.copyData();
    if (!data)
        setError(error, qk::format("The document cannot be written in %@: a text is not valid UTF-8 or holds a "
                                   "character the encoding lacks",
                                   std::string(QD_ianaCharSetName(buffer.encoding()).value_or("UTF-8"))));
    return data;
}

void resetError(std::optional<std::string>* error) {
    // The public entry points call this first, so that a message left over from an earlier call
    // with the same variable is not taken for a failure of this one.
    if (error) error->reset();
}

}  // namespace

std::string QD_XMLSubtreeObject::description() const {
    // For an element the string is its qualified name, and without a tree the name part is empty.
    return qk::format("<XMLTree %@>", tree_ ? tree_->node().string : std::string());
}

// ---------------------------------------------------------------------------------------------
// Reading

std::optional<qk::Value> QD_XMLRPCProtocolHandler::parseType(const QD_XMLTreeRef& valueElement,
                                                             std::optional<std::string>* error, size_t depth) {
    if (!valueElement) {
        setError(error, "Can't get name of element");
        return std::nullopt;
    }
    // Arrays and structs call back into parseType with depth + 1 for what they contain, so this
    // test bounds the recursion and with it the use of the call stack by deeply nested input.
    if (depth >= QD_kXMLRPCMaxNesting) {
        setError(error, qk::format("<value> elements nested more than %d deep", static_cast<int>(QD_kXMLRPCMaxNesting)));
        return std::nullopt;
    }
    // The first element child decides the type, and text beside it is ignored: a value holding
    // "x", then an i4 of 5, reads as the integer 5. A pointer into the child list is enough, since
    // valueElement keeps the list alive.
    const QD_XMLTreeRef* found = nullptr;
    for (const QD_XMLTreeRef& child : valueElement->children())
        if (QD_treeIsElement(child)) {
            found = &child;
            break;
        }
    // No type element: the value is its text, a string.
    if (!found) return qk::Value(textOf(valueElement));
    const QD_XMLTreeRef& typeElement = *found;

    const std::string& name = typeElement->node().string;
    if (name.empty()) {
        setError(error, "Can't get name of element");
        return std::nullopt;
    }
    // String content is kept exactly, with leading and trailing white space, because that may be
    // part of the data. Boolean, double and date contents are trimmed instead.
    if (qk::equalsIgnoringCase(name, "string")) return qk::Value(textOf(typeElement));
    if (qk::equalsIgnoringCase(name, "boolean")) {
        const std::string content = textOf(typeElement);
        const std::string_view text = trimmed(content);
        // Whatever is not in this list reads as false without an error, including "0", "no" and an
        // empty element. " True " is trimmed, matches "true" and gives true.
        for (const char* yes : {"1", "true", "yes", "y", "t"})
            if (qk::equalsIgnoringCase(text, yes)) return qk::Value(true);
        return qk::Value(false);
    }
    if (qk::equalsIgnoringCase(name, "i4") || qk::equalsIgnoringCase(name, "int")) {
        const std::string text = textOf(typeElement);
        // Reading is wider than writing: 3000000000 is accepted here, but serialize refuses it
        // because it does not fit 32 bits. A value that was read can therefore fail when it is
        // sent on.
        if (auto number = QD_makeDecimalIntValueFromString(text)) return number;
        setError(error, qk::format("Can't read <%@> value %@: not a decimal integer of at most 64 bits", name,
                                   quoted(text)));
        return std::nullopt;
    }
    if (qk::equalsIgnoringCase(name, "double")) return qk::Value(parseDouble(textOf(typeElement)));
    if (qk::equalsIgnoringCase(name, "dateTime.iso8601")) {
        const std::string text = textOf(typeElement);
        if (auto date = QD_isoDecodeDate(trimmed(text))) return qk::Value(*date);
        setError(error, qk::format("No value for %@", name));
        return std::nullopt;
    }
    if (qk::equalsIgnoringCase(name, "base64")) {
        // A null data reference is the decoder's sign of failure; it is turned into an error here
        // and never stored as a value.
        if (qk::DataRef data = QD_decodeBinaryData(textOf(typeElement))) return qk::Value(std::move(data));
        setError(error, qk::format("No value for %@", name));
        return std::nullopt;
    }
    if (qk::equalsIgnoringCase(name, "array")) return parseArray(typeElement, error, depth);
    if (qk::equalsIgnoringCase(name, "struct")) return parseStruct(typeElement, error, depth);
    // Type names not handled above, for example i8 or nil, fail the whole value instead of falling
    // back to its text.
    setError(error, qk::format("Don't know how to deserialize %@", name));
    return std::nullopt;
}

void QD_XMLRPCProtocolHandler::parseReply(QD_WebServiceResult& result, const QD_XMLTreeRef& tree) const {
    if (QD_gWSDebugVerbose.load(std::memory_order_relaxed)) {
        QD_wsPrint("QD_XMLRPCQD_WebServiceMethodInvocation::parseReply: reply tree\n");
        QD_dumpXMLTree(tree, 0);
    }
    std::optional<std::string> error;
    // This is a reference into result, so the entries set below are already in place when the
    // method returns.
    qk::Dictionary& out = result.dictionary();
    const QD_XMLTreeRef response = tree ? QD_findNamedElement(tree, "methodResponse") : nullptr;
    if (!response) {
        error = "Can't find a 'methodResponse' element";
    } else if (const QD_XMLTreeRef child = firstContentChild(response); !child) {
        error = "Can't find any child of the 'methodResponse' element";
    } else if (isElementNamed(child, "fault")) {
        const QD_XMLTreeRef valueElement = firstContentChild(child);
        if (!valueElement) {
            error = "<fault> must contain a <value>";
        } else if (auto value = parseType(valueElement, &error)) {
            const qk::Dictionary* fault = value->dictionaryIf();
            // A fault has to be a struct with at least one entry. A plain string or an empty
            // struct inside the fault element makes the reply count as unreadable.
            if (!fault || fault->empty()) {
                error = "Can't parse <fault>.";
            } else {
                out.set(QD_kWSResultIsFault, true);
                // A missing or non-numeric code becomes -1, the number also passed to becomeFault
                // for unreadable replies below, so that number alone does not tell the two cases
                // apart. The fault string is copied only when the server sent one, and other
                // members of the struct are dropped.
                out.set(QD_kWSFaultCode, qk::Value::int32(faultCodeOf(*fault)));
                if (const qk::Value* text = fault->find("faultString")) out.set(QD_kWSFaultString, *text);
            }
        }
    } else if (isElementNamed(child, "params")) {
        const QD_XMLTreeRef param = firstContentChild(child);
        const QD_XMLTreeRef valueElement = param ? firstContentChild(param) : nullptr;
        if (!param)
            error = "<params> must contain a single <param> entry";
        else if (!valueElement)
            error = "<param> must contain a single <value> entry";
        else if (auto value = parseType(valueElement, &error))
            out.set(QD_kWSMethodInvocationResult, std::move(*value));
    } else {
        error = "Child of the 'methodResponse' must be <fault> or <params>";
    }
    // The branches above have no else for a failed parseType because it sets error on every path
    // that returns nothing. That must stay so, or a reply could end up with neither a value nor a
    // fault. A fault properly sent by the server leaves error unset and does not pass through
    // here.
    if (error) result.becomeFault(*error, -1, QD_kWSUnreadableReplyError);
}

qk::Dictionary QD_XMLRPCProtocolHandler::parseReplyData(std::string_view /*methodName*/, std::string_view data,
                                                        QD_TextEncoding encoding,
                                                        std::optional<std::string>* error) {
    resetError(error);
    QD_WebServiceResult result;
    std::optional<std::string> parseError;
    const QD_XMLTreeRef tree = QD_parseXML(data, true, encoding, &parseError);
    if (tree) {
        // Trouble with the XML-RPC structure ends up as a fault in the returned dictionary and
        // leaves the error argument empty. The error argument is filled only when the bytes could
        // not be parsed as XML, and in that case the dictionary holds a fault as well.
        parseReply(result, tree);
    } else {
        result.becomeFault(parseError.value_or("Could not parse XML."), -1, QD_kWSUnreadableReplyError);
        if (error) *error = parseError;
    }
    return result.dictionary();
}

std::optional<qk::Dictionary> QD_XMLRPCProtocolHandler::parsePostData(std::string_view data,
                                                                      QD_TextEncoding encoding,
                                                                      std::optional<std::string>* error) {
    resetError(error);
    qk::Dictionary request;
    // Recorded so that the answer to this request can later be written in the same encoding.
    request.set(QD_kWSTextEncoding, qk::Value::int32(static_cast<int32_t>(encoding)));
    std::optional<std::string> parseError;
    const QD_XMLTreeRef tree = QD_parseXML(data, true, encoding, &parseError);
    if (!tree) {
        if (error) *error = parseError;
        return std::nullopt;
    }

    // These nested handlers return a message for failure and an empty optional for success, the
    // reverse of parseType, where empty means failure. They capture locals by reference, so they
    // must not be kept beyond the interrogate call they are passed to.
    const QD_XMLElementHandler parseMethodCall = [&request](const QD_XMLTreeRef& call, const QD_AutoDict& scope) {
        std::optional<std::string> methodName;
        qk::Dictionary parameters;
        const QD_XMLElementHandler readName = [&methodName](const QD_XMLTreeRef& element, const QD_AutoDict&) {
            // An empty methodName element is refused, but one holding only spaces has a child node
            // and passes. The name is stored untrimmed.
            if (element->children().empty()) return std::optional<std::string>("Can't parse string");
            methodName = textOf(element);
            return std::optional<std::string>();
        };
        const QD_XMLElementHandler readParams = [&parameters](const QD_XMLTreeRef& params,
                                                              const QD_AutoDict& paramsScope) {
            int counter = 0;  // one numbering per <params>
            const QD_XMLElementHandler readValue = [&](const QD_XMLTreeRef& value, const QD_AutoDict&) {
                std::optional<std::string> valueError;
                auto decoded = parseType(value, &valueError);
                if (!decoded) return valueError;
                // XML-RPC parameters have no names, so each gets one from its position. The
                // counter moves on only after a successful decode, which leaves no gaps in the
                // numbering.
                parameters.set(qk::format("anon%d", counter++), std::move(*decoded));
                return std::optional<std::string>();
            };
            const QD_XMLElementHandler readParam = [&readValue](const QD_XMLTreeRef& param,
                                                                const QD_AutoDict& paramScope) {
                const std::vector<QD_XMLElementInterrogator> rows = {{std::nullopt, "value", readValue}};
                return QD_xmlInterrogateElements(param, paramScope, rows, nullptr);
            };
            const std::vector<QD_XMLElementInterrogator> rows = {{std::nullopt, "param", readParam}};
            return QD_xmlInterrogateElements(params, paramsScope, rows, nullptr);
        };
        const std::vector<QD_XMLElementInterrogator> rows = {{std::nullopt, "methodName", readName},
                                                             {std::nullopt, "params", readParams}};
        if (auto failure = QD_xmlInterrogateElements(call, scope, rows, nullptr)) return failure;
        // The name can only be demanded after the children of the call have been handled, since
        // readName is what sets it.
        if (!methodName) return std::optional<std::string>("<methodName> missing for request");
        qk::Array order;
        // The array preserves the positions that the dictionary of parameters is not relied on to
        // keep. As numbering starts at 0, the names follow from the count: three parameters give
        // anon0, anon1 and anon2.
        for (size_t i = 0; i < parameters.size(); ++i) order.emplace_back(qk::format("anon%d", static_cast<int>(i)));
        request.set(QD_kWSMethodName, std::move(*methodName));
        request.set(QD_kWSMethodParameters, std::move(parameters));
        request.set(QD_kWSMethodParameterOrder, std::move(order));
        return std::optional<std::string>();
    };

    const std::vector<QD_XMLElementInterrogator> rows = {{std::nullopt, "methodCall", parseMethodCall}};
    std::vector<QD_XMLTreeRef> unmatched;
    if (auto failure = QD_xmlInterrogateElements(tree, QD_AutoDict(), rows, &unmatched)) {
        setError(error, std::move(*failure));
        return std::nullopt;
    }
    // Top-level elements other than methodCall are no error; they are handed to the caller as
    // objects wrapping their subtrees. The document tree is released when this method ends and a
    // subtree holds its parent only weakly, so a receiver can walk down from such an element but
    // should not count on its siblings.
    if (!unmatched.empty()) {
        qk::Array extensions;
        for (const QD_XMLTreeRef& element : unmatched)
            extensions.emplace_back(std::make_shared<QD_XMLSubtreeObject>(element));
        request.set(QD_kWSXMLRPCTopLevelExtensions, std::move(extensions));
    }
    return request;
}

// ---------------------------------------------------------------------------------------------
// Writing

bool QD_XMLRPCProtocolHandler::serialize(QD_XMLBuffer& buffer, int level, const qk::Value* value,
                                         std::optional<std::string>* error, size_t depth) const {
    // Returning false leaves a half-written document in the buffer with elements still open. The
    // create methods respond by returning null without using the buffer.
    if (depth >= QD_kXMLRPCMaxNesting) {
        setError(error, qk::format("Can't write values nested more than %d deep", static_cast<int>(QD_kXMLRPCMaxNesting)));
        return false;
    }
    // The opening tag is written before the kind of value is known, so each path that returns true
    // has to add the closing tag itself, as the two early returns below do.
    buffer.addLine(level, "<value>");
    // Null arrives here when an order lists a name that the dictionary does not hold. A reader
    // skips the XML comment and receives the integer 0, which keeps the position of later
    // parameters.
    if (!value) {
        // The placeholder sits at a fixed level, whatever the value's own.
        buffer.addLine(3, "<i4>0</i4> <!-- parameter has no (nil) value -->");
        buffer.addLine(level, "</value>");
        return true;
    }
    // The override is asked before the type is examined, so it can replace the form of any value
    // that is present. Its text goes in as it is, without escaping, and must therefore be complete
    // markup for the inside of a value element.
    if (auto text = seriailizeOverride(*value)) {
        buffer.addLine(level + 1, *text);
        buffer.addLine(level, "</value>");
        return true;
    }
    switch (QD_WSGetQD_WSTypeIDFromKXType(*value)) {
    case eWSBooleanType:
        buffer.addLine(level + 1, value->asBool() ? "<boolean>1</boolean>" : "<boolean>0</boolean>");
        break;
    case eWSIntegerType: {
        const int64_t n = *value->integerIf();
        // Checked before the cast below, which would otherwise cut off the upper bits: 4294967297
        // would be sent as 1.
        if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
            setError(error, qk::format("Can't write the integer %lld: XML-RPC integers are 32-bit",
                                       static_cast<long long>(n)));
            return false;
        }
        // The longest 32-bit number, -2147483648, has 11 characters, so the conversion cannot run
        // out of room and its error code needs no check.
        char digits[16];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<int32_t>(n));
        (void)ec;
        appendElementLine(buffer, level + 1, "<i4>", std::string_view(digits, static_cast<size_t>(end - digits)),
                          "</i4>");
        break;
    }
    case eWSDoubleType: {
        const double d = value->asDouble();
        // std::to_chars would write "inf" or "nan", which are not XML-RPC numbers, so these values
        // are stopped first.
        if (!std::isfinite(d)) {
            setError(error, qk::format("Can't write the double %g: XML-RPC has no infinity or NaN", d));
            return false;
        }
        char digits[64];
        // Gives the shortest text that reads back as exactly the same double, so 0.1 is written as
        // "0.1". Large values may use an exponent, such as 1e+30. No double needs more than 24
        // characters in this form.
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, d);
        (void)ec;
        appendElementLine(buffer, level + 1, "<double>",
                          std::string_view(digits, static_cast<size_t>(end - digits)), "</double>");
        break;
    }
    case eWSStringType: {
        std::string& line = buffer.beginLine(level + 1);
        line += "<string>";
        appendEscaped(line, value->asString());
        line += "</string>";
        buffer.endLine();
        break;
    }
    case eWSDateType: {
        // The form has four digits for the year: another year would come out as other digits,
        // which read back as a different date.
        constexpr double kFirst = -62167219200.0;  // 0000-01-01T00:00:00Z, seconds from 1970
        constexpr double kEnd = 253402300800.0;    // 10000-01-01T00:00:00Z
        const double seconds = value->asDate().timeIntervalSince1970();
        // The condition is written as a negated range so that NaN, for which both comparisons are
        // false, is refused as well. The end is exclusive, as its year already has five digits.
        if (!(seconds >= kFirst && seconds < kEnd)) {
            setError(error, qk::format("Can't write the date %.0f s from 1970: XML-RPC dates have years 0000 to 9999",
                                       seconds));
            return false;
        }
        char text[64];
        const int n = QD_wsKXDateToISO8601String(text, sizeof text, value->asDate(), true);
        appendElementLine(buffer, level + 1, "<dateTime.iso8601>", std::string_view(text, static_cast<size_t>(n)),
                          "</dateTime.iso8601>");
        break;
    }
    case eWSDataType:
        buffer.addLine(level + 1, "<base64>");
        // The encoder is given the indentation level itself, so its text is added at level 0.
        buffer.addLine(0, QD_encodeBinaryData(value->asData(), level + 3));
        buffer.addLine(level + 1, "</base64>");
        break;
    case eWSArrayType:
        buffer.addLine(level + 1, "<array>");
        buffer.addLine(level + 2, "<data>");
        for (const qk::Value& element : value->asArray())
            if (!serialize(buffer, level + 3, &element, error, depth + 1)) return false;
        buffer.addLine(level + 2, "</data>");
        buffer.addLine(level + 1, "</array>");
        break;
    case eWSDictionaryType: {
        const qk::Dictionary& dictionary = value->asDictionary();
        const auto member = [&](const std::string& name, const qk::Value* memberValue) {
            // True here means carry on: an entry whose key is not valid is left out without
            // failing the struct.
            if (!QD_isValidKey(name)) return true;
            buffer.addLine(level + 2, "<member>");
            std::string& line = buffer.beginLine(level + 3);
            line += "<name>";
            appendEscaped(line, name);
            line += "</name>";
            // The name line has to be finished before the value is serialized, because serialize
            // adds lines of its own to the same buffer.
            buffer.endLine();
            if (!serialize(buffer, level + 4, memberValue, error, depth + 1)) return false;
            buffer.addLine(level + 2, "</member>");
            return true;
        };
        buffer.addLine(level + 1, "<struct>");
        // A recorded order also selects. With entries a, b and c and the order b, a, the struct
        // has b first, then a, and no c. A listed name without an entry is written with the
        // placeholder for a missing value, while list items that are not strings are skipped.
        if (const qk::Array* order = dictionary.arrayFor(QD_kWSRecordParameterOrder)) {
            for (const qk::Value& name : *order)
                if (const std::string* text = name.stringIf())
                    if (!member(*text, dictionary.find(*text))) return false;
        } else {
            for (const auto& [name, memberValue] : dictionary)
                if (!member(name, &memberValue)) return false;
        }
        buffer.addLine(level + 1, "</struct>");
        break;
    }
    default:
        buffer.addLine(level + 1, qk::format("<!-- Unknown KXType (%d) for parameter - trying string coercion -->",
                                             static_cast<int>(QD_KXTypeOf(*value))));
        // The description can contain any characters, and addLine inserts text unescaped, as the
        // markup lines show, so it has to be escaped first. The receiver gets an ordinary string.
        buffer.addLine(level + 1, "<string>" + escapeText(value->description()) + "</string>");
        break;
    }
    buffer.addLine(level, "</value>");
    return true;
}

void QD_XMLRPCProtocolHandler::addToDict(qk::Dictionary& holder, const qk::Dictionary* dictionary,
                                         std::string_view key, const qk::Value* defaultValue) {
    const qk::Value* value = dictionary ? dictionary->find(key) : nullptr;
    // An entry in the dictionary wins over the default. When neither exists the holder is left as
    // it was, so no empty entry appears under the key.
    if (!value) value = defaultValue;
    if (value) holder.set(std::string(key), *value);
}

qk::DataRef QD_XMLRPCProtocolHandler::createRequest(std::string_view methodName, const qk::Dictionary* parameters,
                                                    const qk::Array* order, const qk::Dictionary* /*extras*/,
                                                    std::optional<std::string>* error) {
    resetError(error);
    // Requests are always written in UTF-8; unlike the two reply writers, this method takes no
    // context that could name another encoding.
    QD_XMLBuffer buffer(QD_TextEncoding::UTF8);
    buffer.addLine(1, "<methodCall>");
    buffer.addLine(2, "<methodName>" + escapeText(methodName) + "</methodName>");
    qk::Array names;
    // The first source that exists supplies the names: the order passed in, the order recorded in
    // the parameters, then the dictionary's keys. An order that is passed but empty still counts,
    // so no parameters are written even if some were given.
    if (order)
        names = *order;
    else if (const qk::Array* recorded = parameters ? parameters->arrayFor(QD_kWSRecordParameterOrder) : nullptr)
        names = *recorded;
    else if (parameters)
        names = QD_copyDictionaryKeys(*parameters);
    if (!names.empty()) {
        buffer.addLine(2, "<params>");
        for (const qk::Value& name : names) {
            const std::string* key = name.stringIf();
            // Parameters are matched by position on the other side, so a name that is not a string
            // or has no entry still gets its param element, with the placeholder as value. Leaving
            // it out would shift those that follow.
            const qk::Value* value = key && parameters ? parameters->find(*key) : nullptr;
            buffer.addLine(3, "<param>");
            if (!serialize(buffer, 5, value, error)) return nullptr;
            buffer.addLine(3, "</param>");
        }
        buffer.addLine(2, "</params>");
    }
    buffer.addLine(1, "</methodCall>");
    return finish(buffer, error);
}

qk::DataRef QD_XMLRPCProtocolHandler::createReply(const qk::Dictionary* context, const qk::Value* result,
                                                  std::optional<std::string>* error) {
    resetError(error);
    QD_XMLBuffer buffer(encodingOfContext(context));
    buffer.addLine(0, "<methodResponse>");
    // A null result is left out altogether and is not written as the placeholder that serialize
    // has for missing values.
    if (result) {
        buffer.addLine(1, "<params>");
        buffer.addLine(2, "<param>");
        if (!serialize(buffer, 3, result, error)) return nullptr;
        buffer.addLine(2, "</param>");
        buffer.addLine(1, "</params>");
    }
    buffer.addLine(0, "</methodResponse>");
    return finish(buffer, error);
}

qk::DataRef QD_XMLRPCProtocolHandler::createFault(const qk::Dictionary* context, const qk::Dictionary* fault,
                                                  std::optional<std::string>* error) {
    resetError(error);
    QD_XMLBuffer buffer(encodingOfContext(context));
    buffer.addLine(0, "<methodResponse>");
    buffer.addLine(1, "<fault>");
    if (fault) {
        qk::Dictionary faultStruct;
        const qk::Value unknownCode = qk::Value::int32(-1);
        const qk::Value unknownString("Unknown Fault");
        const qk::Value* code = fault->find("faultCode");
        // The struct's own member name is tried first, then the key that parseReply uses, so a
        // fault received from another server can be passed on as it is. With only a code of 4
        // under either key, the struct gets faultCode 4 and faultString "Unknown Fault".
        faultStruct.set("faultCode", code ? *code : fault->contains(QD_kWSFaultCode) ? *fault->find(QD_kWSFaultCode)
                                                                                    : unknownCode);
        const qk::Value* text = fault->find("faultString");
        faultStruct.set("faultString", text                                 ? *text
                                       : fault->contains(QD_kWSFaultString) ? *fault->find(QD_kWSFaultString)
                                                                            : unknownString);
        if (const qk::Value* extra = fault->find(QD_kWSFaultExtra)) {
            const qk::Value* own = fault->find("faultExtra");
            faultStruct.set("faultExtra", own ? *own : *extra);
        }
        // Only the members collected above are sent; other entries of the caller's dictionary are
        // not. The struct then takes the same path as any other value, including the override and
        // the range check on an integer code.
        const qk::Value structValue(std::move(faultStruct));
        if (!serialize(buffer, 2, &structValue, error)) return nullptr;
    }
    buffer.addLine(1, "</fault>");
    buffer.addLine(0, "</methodResponse>");
    return finish(buffer, error);
}
