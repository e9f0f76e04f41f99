// The XML-RPC codec against two others on the same document: a reply of about 10 MiB holding
// 100,000 values (an array of 10,000 structs, each of 9 members: strings, integers, doubles, a
// boolean, a date, a small base64 datum), read and written by our reader and writer, by
// xmlrpc-c's C++ library and by Python's xmlrpc.client (timed inside a Python process over the
// same bytes). Every reader reads the same document, the reply as xmlrpc-c's writer lays it out;
// each writer writes the value its own reader made of it.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xmlrpc-c/base.h>
#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/xml.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuindleKit/Data.h"
#include "QuindleKit/Date.h"
#include "QuindleKit/Value.h"
#include "bench/Bench.h"
#include "webservices/WSKeys.h"
#include "webservices/XMLRPCProtocolHandler.h"

namespace qk::bench {

namespace {

constexpr int kRecords = 10000;  // 10,000 structs of 9 members: 100,000 values under the array

qk::Value record(int i) {
    const std::string n = std::to_string(i);
    qk::Dictionary r;
    r.set("name", qk::Value("Quarterly report " + n + " & appendix <draft> for the north-east region office and the steering committee's notes"));
    r.set("path", qk::Value("/archive/2024/reports/region-" + std::to_string(i % 97) + "/report-" + n +
                            "/final version of the document, as approved by the board.pdf"));
    r.set("owner", qk::Value("Zoë Åberg-Nuñez (" + std::to_string(i % 13) + ")"));
    r.set("id", qk::Value::int32(i * 7919 - 40000000));
    r.set("size", qk::Value::int32(i * 37 % 2000000));
    r.set("score", qk::Value(i / 7.0 + 0.125));
    r.set("active", qk::Value(i % 3 == 0));
    r.set("modified", qk::Value(qk::Date(7.5e8 + i * 3600.0)));
    std::vector<uint8_t> thumb(48);
    for (size_t k = 0; k < thumb.size(); ++k) thumb[k] = static_cast<uint8_t>(i * 31 + k * 7);
    r.set("thumb", qk::Value(qk::Data(std::move(thumb))));
    return qk::Value(std::move(r));
}

struct Document {
    qk::Value value;
    // The reply as a server on xmlrpc-c writes it (compact: a line break between members and
    // elements, no indentation). Our writer's indented form of the same value is half again
    // as large, all of it layout.
    std::string text;
};

void raiseXmlrpcCLimit() {
    // Its default cap on a document (512 KiB) is far below the document's size.
    static const bool raised = [] {
        xmlrpc_limit_set(XMLRPC_XML_SIZE_LIMIT_ID, size_t(256) << 20);
        return true;
    }();
    (void)raised;
}

const Document& document() {
    static const Document* doc = [] {
        auto* d = new Document;
        qk::Array records;
        records.reserve(kRecords);
        for (int i = 0; i < kRecords; ++i) records.push_back(record(i));
        d->value = qk::Value(std::move(records));
        QD_XMLRPCProtocolHandler handler;
        std::optional<std::string> error;
        const qk::DataRef ours = handler.createReply(nullptr, &d->value, &error);
        if (!ours) return d;
        raiseXmlrpcCLimit();
        try {
            xmlrpc_c::rpcOutcome outcome;
            xmlrpc_c::xml::parseResponse(std::string(ours->view()), &outcome);
            xmlrpc_c::xml::generateResponse(outcome, &d->text);
        } catch (const std::exception&) {
            d->text.clear();
        }
        return d;
    }();
    return *doc;
}

bool checkDocument(benchmark::State& state) {
    if (document().text.empty()) {
        state.SkipWithError("the document could not be made (our writer, then xmlrpc-c)");
        return false;
    }
    return true;
}

void bytesPerIteration(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(document().text.size()));
    char label[32];
    std::snprintf(label, sizeof label, "%.1f MiB", static_cast<double>(document().text.size()) / (1 << 20));
    state.SetLabel(label);
}

// --- ours --------------------------------------------------------------------------------------

void decodeOurs(benchmark::State& state) {
    if (!checkDocument(state)) return;
    QD_XMLRPCProtocolHandler handler;
    for (auto _ : state) {
        qk::Dictionary reply = handler.parseReplyData("m", document().text, QD_TextEncoding::UTF8, nullptr);
        const qk::Value* result = reply.find(QD_kWSMethodInvocationResult);
        if (!result || !result->isArray() || result->asArray().size() != kRecords) {
            state.SkipWithError("our reader did not read the document");
            break;
        }
    }
    bytesPerIteration(state);
}

void encodeOurs(benchmark::State& state) {
    if (!checkDocument(state)) return;
    QD_XMLRPCProtocolHandler handler;
    for (auto _ : state) {
        std::optional<std::string> error;
        const qk::DataRef data = handler.createReply(nullptr, &document().value, &error);
        if (!data) {
            state.SkipWithError("our writer failed");
            break;
        }
        benchmark::DoNotOptimize(data->bytes());
    }
    bytesPerIteration(state);
}

// --- xmlrpc-c ----------------------------------------------------------------------------------

void decodeXmlrpcC(benchmark::State& state) {
    if (!checkDocument(state)) return;
    raiseXmlrpcCLimit();
    try {
        for (auto _ : state) {
            xmlrpc_c::rpcOutcome outcome;
            xmlrpc_c::xml::parseResponse(document().text, &outcome);
            if (!outcome.succeeded() || xmlrpc_c::value_array(outcome.getResult()).size() != kRecords) {
                state.SkipWithError("xmlrpc-c did not read the document");
                break;
            }
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    bytesPerIteration(state);
}

void encodeXmlrpcC(benchmark::State& state) {
    if (!checkDocument(state)) return;
    raiseXmlrpcCLimit();
    try {
        xmlrpc_c::rpcOutcome outcome;
        xmlrpc_c::xml::parseResponse(document().text, &outcome);
        for (auto _ : state) {
            std::string text;
            xmlrpc_c::xml::generateResponse(outcome, &text);
            benchmark::DoNotOptimize(text.data());
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    bytesPerIteration(state);
}

// --- Python's xmlrpc.client, in its own process: each iteration's time is the one it reports ----

void runPython(benchmark::State& state, const char* mode) {
    if (!checkDocument(state)) return;
    // The same bytes in a file of this run, removed when the process is done.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qk-bench-xmlrpc-" + std::to_string(getpid()) + ".xml")).string();
    std::ofstream(path, std::ios::binary) << document().text;
    const std::string command = "python3 " + std::string(QK_BENCH_DIR) + "/xmlrpc_python.py '" + path + "' " + mode +
                                " " + std::to_string(state.max_iterations);
    std::vector<double> seconds;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        double s = 0;
        while (std::fscanf(pipe, "%lf", &s) == 1) seconds.push_back(s);
        pclose(pipe);
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    if (seconds.size() != static_cast<size_t>(state.max_iterations)) {
        state.SkipWithError("the Python process failed (python3 with xmlrpc.client is needed)");
        return;
    }
    size_t i = 0;
    for (auto _ : state) state.SetIterationTime(seconds[i++]);
    bytesPerIteration(state);
}

void decodePython(benchmark::State& state) { runPython(state, "loads"); }
void encodePython(benchmark::State& state) { runPython(state, "dumps"); }

void add(const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)->UseRealTime()->Unit(benchmark::kMillisecond);
}

void addPython(const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
}

}  // namespace

void registerXMLRPCBenchmarks() {
    add("xmlrpc-decode-10MiB/ours", decodeOurs);
    add("xmlrpc-decode-10MiB/xmlrpc-c", decodeXmlrpcC);
    addPython("xmlrpc-decode-10MiB/python", decodePython);
    addPair("XML-RPC read 10 MiB: ours / xmlrpc-c (goal <= 1)", "xmlrpc-decode-10MiB/ours",
            "xmlrpc-decode-10MiB/xmlrpc-c");
    addPair("XML-RPC read 10 MiB: ours / Python (goal <= 0.33)", "xmlrpc-decode-10MiB/ours",
            "xmlrpc-decode-10MiB/python");
    add("xmlrpc-encode-10MiB/ours", encodeOurs);
    add("xmlrpc-encode-10MiB/xmlrpc-c", encodeXmlrpcC);
    addPython("xmlrpc-encode-10MiB/python", encodePython);
    addPair("XML-RPC write 10 MiB: ours / xmlrpc-c (goal <= 1)", "xmlrpc-encode-10MiB/ours",
            "xmlrpc-encode-10MiB/xmlrpc-c");
    addPair("XML-RPC write 10 MiB: ours / Python (goal <= 0.33)", "xmlrpc-encode-10MiB/ours",
            "xmlrpc-encode-10MiB/python");
}

}  // namespace qk::bench
