// Documents exchanged with Python's own XML-RPC codec (tests/peers/xmlrpc_codec.py, run as a
// filter): what we write, Python reads as the same values, and we read what Python writes.
// Values travel in a canonical form (exact bits of doubles, text in hex), and the expected
// values are always the ones that were sent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/Peers.h"
#include "support/TempFiles.h"
#include "webservices/WSKeys.h"
#include "webservices/XMLRPCProtocolHandler.h"

extern char** environ;

namespace {

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string canon(const qk::Value& value) {
    switch (value.kind()) {
    case qk::Value::Kind::Bool:
        return std::string("[\"b\",") + (value.asBool() ? "true" : "false") + "]";
    case qk::Value::Kind::Int32:
    case qk::Value::Kind::Int64:
        return "[\"i\"," + std::to_string(*value.integerIf()) + "]";
    case qk::Value::Kind::Double: {
        const double d = value.asDouble();
        uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
        return "[\"d\",\"" + std::string(text) + "\"]";
    }
    case qk::Value::Kind::String:
        return "[\"s\",\"" + hex(value.asString()) + "\"]";
    case qk::Value::Kind::Data:
        return "[\"x\",\"" + hex(value.asData().view()) + "\"]";
    case qk::Value::Kind::Date:
        return "[\"t\"," + std::to_string(static_cast<long long>(value.asDate().timeIntervalSince1970())) + "]";
    case qk::Value::Kind::Array: {
        std::string out = "[\"a\",[";
        bool first = true;
        for (const qk::Value& element : value.asArray()) {
            out += (first ? "" : ",") + canon(element);
            first = false;
        }
        return out + "]]";
    }
    case qk::Value::Kind::Dictionary: {
        std::string out = "[\"m\",[";
        bool first = true;
        for (const auto& [key, element] : value.asDictionary()) {
            out += (first ? "[\"" : ",[\"") + hex(key) + "\"," + canon(element) + "]";
            first = false;
        }
        return out + "]]";
    }
    default:
        return "[\"n\"]";
    }
}

std::string canonList(const qk::Array& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + canon(values[i]);
    return out + "]";
}

// Runs the codec filter with the input on stdin; its stdout, or nullopt when it failed.
std::optional<std::string> runCodec(const std::string& mode, const std::string& input, std::string* why) {
    qk::test::TempFolder folder("xmlrpc-codec");
    const std::string in = folder.path + "/in", out = folder.path + "/out", err = folder.path + "/err";
    qk::test::writeFile(in, input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string script = std::string(QK_TESTS_DIR) + "/peers/xmlrpc_codec.py";
    std::vector<std::string> argv = {"python3", script, mode};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        *why = "python3 cannot be started";
        return std::nullopt;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = "codec failed: " + qk::test::readFile(err);
        return std::nullopt;
    }
    return qk::test::readFile(out);
}

// The values every round trip carries.
qk::Array sampleValues() {
    std::string mebibyte(1 << 20, '\0');
    for (size_t i = 0; i < mebibyte.size(); ++i) mebibyte[i] = static_cast<char>((i * 7919) >> 3);
    return {
        qk::Value("plain"),
        qk::Value("<tag attr=\"x\"> & 'y' ]]> </tag>"),
        qk::Value("Grüße, 日本語, 😀"),
        qk::Value(""),
        qk::Value("  spaced out  "),
        qk::Value("line1\nline2\ttab"),
        qk::Value(0),
        qk::Value(-1),
        qk::Value(std::numeric_limits<int32_t>::max()),
        qk::Value(std::numeric_limits<int32_t>::min()),
        qk::Value(0.1),
        qk::Value(1e300),
        qk::Value(5e-324),
        qk::Value(-0.0),
        qk::Value(1.0 / 3),
        qk::Value(std::numeric_limits<double>::max()),
        qk::Value(true),
        qk::Value(false),
        qk::Value(qk::Date::fromUnixTime(900684535)),
        qk::Value(qk::Date::fromUnixTime(0)),
        qk::Value(qk::Date::fromUnixTime(4102444799)),
        qk::Value(qk::Data::fromString("")),
        qk::Value(qk::Data::fromString(mebibyte)),
        qk::Value(qk::Array{}),
        qk::Value(qk::Dictionary{}),
        qk::Value(qk::Array{1, qk::Array{2, qk::Array{"three", qk::Array{}}}, qk::Dictionary{{"k", ""}}}),
        qk::Value(qk::Dictionary{{"<k&>", "markup key"},
                                 {"ключ", qk::Array{"", 2.5, qk::Dictionary{{"deep", qk::Array{true}}}}},
                                 {"empty", ""},
                                 {"nested", qk::Dictionary{{"a", 1}, {"b", qk::Data::fromString("\x00\xff")}}}}),
    };
}

#define QK_RUN_CODEC(var, mode, input)                                                        \
    std::optional<std::string> var;                                                           \
    do {                                                                                      \
        std::string qk_why_;                                                                  \
        var = runCodec(mode, input, &qk_why_);                                                \
        if (!var) {                                                                           \
            if (qk_why_ == "python3 cannot be started" && !::qk::test::peersRequired())       \
                GTEST_SKIP() << qk_why_;                                                      \
            FAIL() << qk_why_;                                                                \
        }                                                                                     \
    } while (0)

TEST(XMLRPCInterop, PythonReadsOurRequests) {
    qk::Array values = sampleValues();
    values.emplace_back("carriage\r\nreturn");
    qk::Dictionary parameters;
    qk::Array order;
    for (size_t i = 0; i < values.size(); ++i) {
        parameters.set("p" + std::to_string(i), values[i]);
        order.emplace_back("p" + std::to_string(i));
    }
    QD_XMLRPCProtocolHandler handler;
    std::optional<std::string> error;
    const auto document = handler.createRequest("sample.echo<&>", &parameters, &order, nullptr, &error);
    ASSERT_TRUE(document) << *error;
    QK_RUN_CODEC(read, "loads", document->toString());
    EXPECT_EQ(*read, "{\"method\":\"sample.echo<&>\",\"params\":" + canonList(values) + "}\n");
}

TEST(XMLRPCInterop, PythonReadsOurRepliesAndFaults) {
    QD_XMLRPCProtocolHandler handler;
    // Every value inside one reply, and a few kinds as the reply's value itself.
    std::vector<qk::Value> results = {qk::Value(sampleValues()), qk::Value(""), qk::Value(-0.0),
                                      qk::Value(qk::Dictionary{{"k", qk::Array{}}})};
    for (const qk::Value& value : results) {
        SCOPED_TRACE(canon(value).substr(0, 80));
        const auto document = handler.createReply(nullptr, &value, nullptr);
        ASSERT_TRUE(document);
        QK_RUN_CODEC(read, "loads", document->toString());
        EXPECT_EQ(*read, "{\"method\":null,\"params\":[" + canon(value) + "]}\n");
    }
    const qk::Dictionary fault{{QD_kWSFaultCode, 4}, {QD_kWSFaultString, "Too many <parameters>"}};
    const auto document = handler.createFault(nullptr, &fault, nullptr);
    ASSERT_TRUE(document);
    QK_RUN_CODEC(read, "loads", document->toString());
    EXPECT_EQ(*read, "{\"fault\":{\"code\":" + canon(4) + ",\"string\":" + canon("Too many <parameters>") + "}}\n");
}

TEST(XMLRPCInterop, WeReadWhatPythonWrites) {
    QD_XMLRPCProtocolHandler handler;
    const qk::Array values = sampleValues();
    for (const char* layout : {"plain", "compact", "pretty"}) {
        SCOPED_TRACE(layout);
        // A request with every value.
        QK_RUN_CODEC(request, "dumps",
                     "{\"kind\":\"request\",\"method\":\"sample.echo\",\"layout\":\"" + std::string(layout) +
                         "\",\"params\":" + canonList(values) + "}");
        std::optional<std::string> error;
        const auto read = handler.parsePostData(*request, QD_TextEncoding::UTF8, &error);
        ASSERT_TRUE(read) << *error;
        EXPECT_EQ(read->get(QD_kWSMethodName), qk::Value("sample.echo"));
        const qk::Dictionary* parameters = read->dictionaryFor(QD_kWSMethodParameters);
        ASSERT_TRUE(parameters);
        qk::Array got;
        for (const auto& [name, value] : *parameters) got.push_back(value);
        EXPECT_EQ(canonList(got), canonList(values));
        // Every value inside one reply, and a string as the reply's value itself.
        for (const qk::Value& value : {qk::Value(values), qk::Value("")}) {
            QK_RUN_CODEC(reply, "dumps",
                         "{\"kind\":\"reply\",\"layout\":\"" + std::string(layout) + "\",\"params\":[" + canon(value) +
                             "]}");
            const qk::Dictionary result = handler.parseReplyData("m", *reply, QD_TextEncoding::UTF8, nullptr);
            ASSERT_TRUE(result.contains(QD_kWSMethodInvocationResult)) << result.description();
            EXPECT_EQ(canon(result.get(QD_kWSMethodInvocationResult)), canon(value));
        }
        // A fault.
        QK_RUN_CODEC(fault, "dumps",
                     "{\"kind\":\"fault\",\"layout\":\"" + std::string(layout) +
                         "\",\"code\":-32601,\"string\":\"method \\\"x\\\" <not> found\"}");
        const qk::Dictionary result = handler.parseReplyData("m", *fault, QD_TextEncoding::UTF8, nullptr);
        EXPECT_EQ(result.get(QD_kWSResultIsFault), qk::Value(true));
        EXPECT_EQ(result.get(QD_kWSFaultCode), qk::Value(-32601));
        EXPECT_EQ(result.get(QD_kWSFaultString), qk::Value("method \"x\" <not> found"));
        EXPECT_FALSE(result.contains(QD_kWSFaultExtra));
    }
}

}  // namespace
