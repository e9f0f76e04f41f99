// Property lists: fixtures written by Python's plistlib (XML and binary), the old-style text
// form, the writers, and documents that must be refused rather than read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/PropertyList.h"

namespace {

// Returns the whole file as raw bytes. Binary mode and the string constructor keep zero bytes,
// which the binary fixtures may contain. A missing file fails the check and yields an empty
// string.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(QK_TESTS_DIR) + "/platform/fixtures/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs an empty program, so the answer is about the interpreter being there; its output is
// discarded.
bool havePython() { return std::system("python3 -c pass >/dev/null 2>&1") == 0; }

// Writes text to a new temporary file; its path.
std::string tempFileWith(const std::string& text) {
    char tmpl[] = "/tmp/qk-plist-XXXXXX";
    int fd = mkstemp(tmpl);
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // a string does not allow. The explicit return below takes their place.
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    // The file stays on disk, and the caller has to unlink it.
    return tmpl;
}

// What make_plists.py writes.
qk::Value expectedSample() {
    // The reader and writer tests all compare with this value, so a change here needs the same
    // change in the fixtures and the Python checks. The date is one day, 3 hours, 4 minutes and 5
    // seconds after the start of 2001, that is 2001-01-02 03:04:05. 1 << 40 is there because it
    // does not fit in 32 bits.
    return qk::Value(qk::Dictionary{
        {"name", "Kovra <disk> & more"},
        {"count", 42},
        {"big", int64_t(1) << 40},
        {"negative", -7},
        {"ratio", 0.5},
        {"enabled", true},
        {"disabled", false},
        {"when", qk::Date(86400.0 + 3 * 3600 + 4 * 60 + 5)},
        {"blob", qk::Data(std::vector<uint8_t>{0x00, 0x01, 0x02, 0xfe, 0xff})},
        {"unicode", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"list", qk::Array{"a", 1, qk::Array{}, qk::Dictionary{}}},
        {"nested", qk::Dictionary{{"inner", qk::Dictionary{{"deeper", qk::Array{"x"}}}}}},
    });
}

TEST(PropertyList, ReadsPythonXMLFixture) {
    qk::Data data = qk::Data::fromString(fixture("sample.xml.plist"));
    std::string error;
    qk::PropertyListFormat format;
    // The format is reported through the last argument, so the caller need not know beforehand
    // which form the data has.
    auto v = qk::propertyListFromData(data, &error, &format);
    ASSERT_TRUE(v) << error;
    EXPECT_EQ(format, qk::PropertyListFormat::XML);
    EXPECT_EQ(*v, expectedSample()) << v->description();
    EXPECT_EQ(v->asDictionary().keys().front(), "name");  // document order kept
    // Checks the kind as well as the value, so that a large integer read as a floating-point
    // number would be noticed.
    EXPECT_EQ(v->asDictionary().get("big").kind(), qk::Value::Kind::Int64);
}

TEST(PropertyList, ReadsPythonBinaryFixture) {
    qk::Data data = qk::Data::fromString(fixture("sample.binary.plist"));
    std::string error;
    qk::PropertyListFormat format;
    auto v = qk::propertyListFromData(data, &error, &format);
    ASSERT_TRUE(v) << error;
    EXPECT_EQ(format, qk::PropertyListFormat::Binary);
    // Both fixtures are compared with the same value, so the XML and the binary reader must agree
    // on every type.
    EXPECT_EQ(*v, expectedSample()) << v->description();
}

TEST(PropertyList, ContainersAreMutable) {
    auto v = qk::propertyListFromData(qk::Data::fromString(fixture("sample.xml.plist")));
    ASSERT_TRUE(v);
    v->asMutableDictionary().set("added", "yes");
    // Works on the array inside the dictionary, not on a copy: the list starts with four elements
    // and must show five when read again through the parent.
    v->asMutableDictionary()["list"].asMutableArray().push_back(2);
    EXPECT_EQ(v->asDictionary().arrayFor("list")->size(), 5u);
}

TEST(PropertyList, ReadsOldStyleText) {
    // Covers both comment styles, bare words, a trailing comma in a list and spaces inside data.
    // In the quoted value \U00e9 becomes the two UTF-8 bytes C3 A9, and the octal \101 is 65, the
    // letter A.
    const char* text =
        "// comment\n{ name = \"a b\"; bare = word.with-marks/x; list = (1, two, <0001 ff>, ); /* c */\n"
        "  \"quoted key\" = \"tab\\t\\\"q\\\" \\U00e9 \\101\"; empty = {}; }";
    std::string error;
    auto v = qk::propertyListFromOpenStepString(text, &error);
    ASSERT_TRUE(v) << error;
    // This form has no number type, so the bare 1 in the list comes back as the string "1".
    qk::Value expected(qk::Dictionary{
        {"name", "a b"},
        {"bare", "word.with-marks/x"},
        {"list", qk::Array{"1", "two", qk::Data(std::vector<uint8_t>{0x00, 0x01, 0xff})}},
        {"quoted key", "tab\t\"q\" \xC3\xA9 A"},
        {"empty", qk::Dictionary{}},
    });
    EXPECT_EQ(*v, expected) << v->description();
    qk::PropertyListFormat format;
    EXPECT_TRUE(qk::propertyListFromData(qk::Data::fromString(text), nullptr, &format));
    EXPECT_EQ(format, qk::PropertyListFormat::OpenStep);
    // A document may be a lone data item with no dictionary around it, and it must still be
    // recognised as the old-style form.
    EXPECT_TRUE(qk::propertyListFromData(qk::Data::fromString("<0a0b>"), nullptr, &format));
    EXPECT_EQ(format, qk::PropertyListFormat::OpenStep);
}

TEST(PropertyList, XMLWriterGoldenAndRoundTrip) {
    // Picks the cases where the output takes a special shape: characters to escape in a key and in
    // a value, a boolean and a real inside an array, and an empty array, which becomes a single
    // closed tag.
    qk::Value v(qk::Dictionary{{"a&b", "x<y"}, {"n", 3}, {"list", qk::Array{true, 1.5}}, {"e", qk::Array{}}});
    auto text = qk::propertyListXMLString(v);
    ASSERT_TRUE(text);
    // The exact text is compared, so tabs, line ends and key order are part of what the writer has
    // to keep.
    EXPECT_EQ(*text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
              "\t<key>a&amp;b</key>\n\t<string>x&lt;y</string>\n"
              "\t<key>n</key>\n\t<integer>3</integer>\n"
              "\t<key>list</key>\n\t<array>\n\t\t<true/>\n\t\t<real>1.5</real>\n\t</array>\n"
              "\t<key>e</key>\n\t<array/>\n</dict>\n</plist>\n");
    qk::Value sample = expectedSample();
    auto written = qk::propertyListXMLString(sample);
    ASSERT_TRUE(written);
    // The golden text covers few types; reading the full sample back covers the others, such as
    // dates, data and nested dictionaries.
    EXPECT_EQ(qk::propertyListFromXMLData(*written), sample);
    EXPECT_FALSE(qk::propertyListXMLString(qk::Value()));  // null has no property-list form
}

TEST(PropertyList, PythonReadsOurXML) {
    if (std::system("python3 -c pass >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed; the cross-check with plistlib is skipped";
    char tmpl[] = "/tmp/qk-plist-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    auto written = qk::propertyListXMLString(expectedSample());
    ASSERT_TRUE(written);
    // A short write would leave a cut document and make Python fail for the wrong reason, so the
    // full length is required.
    ASSERT_EQ(write(fd, written->data(), written->size()), static_cast<ssize_t>(written->size()));
    close(fd);
    // The script is in single quotes for the shell, so it may use double quotes only. The doubled
    // backslashes leave escapes such as \x00 for Python to interpret.
    std::string check =
        "python3 -c 'import plistlib,sys,datetime; v=plistlib.load(open(sys.argv[1],\"rb\")); "
        "assert v[\"name\"]==\"Kovra <disk> & more\" and v[\"big\"]==2**40 and v[\"blob\"]==b\"\\x00\\x01\\x02\\xfe\\xff\"; "
        "assert v[\"when\"]==datetime.datetime(2001,1,2,3,4,5) and v[\"unicode\"]==\"caf\\u00e9 \\U0001F600\"; "
        "assert v[\"nested\"]==dict(inner=dict(deeper=[\"x\"]))' " +
        std::string(tmpl);
    // A failed assert or a parse error makes Python exit with a non-zero status, which is what is
    // tested here.
    EXPECT_EQ(std::system(check.c_str()), 0);
    unlink(tmpl);
}

// XML cannot carry C0 controls other than TAB, LF and CR, even as references: such text is
// refused, in a string or a key, at any depth, rather than written into a broken document.
TEST(PropertyList, XMLWriterRefusesControlCharacters) {
    for (int c = 0; c < 0x20; ++c) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        // Built by appending, because a literal would end at the zero byte when c is 0.
        const std::string bad = std::string("a") + static_cast<char>(c) + "b";
        // The same text as the top value, inside an array in a dictionary, and as a key: three
        // places where a check could be forgotten.
        const qk::Value values[] = {
            qk::Value(bad),
            qk::Value(qk::Dictionary{{"k", qk::Array{1, bad}}}),
            qk::Value(qk::Dictionary{{bad, "v"}}),
        };
        for (const auto& v : values) {
            std::string error;
            EXPECT_FALSE(qk::propertyListXMLString(v, &error)) << c;
            // Looks at the reason too, so that a refusal for some other cause does not pass as
            // this one.
            EXPECT_NE(error.find("control character"), std::string::npos) << c << ": " << error;
        }
    }
}

// What the writer may carry: TAB, LF, CR (as a reference, since XML reads a raw CR as LF),
// DEL and text beyond ASCII; our reader and plistlib both read it back unchanged.
TEST(PropertyList, XMLWriterKeepsWhitespaceAndCR) {
    // A CR is tried alone, before an LF, doubled, and inside a key, since each would be altered
    // differently if it were written raw.
    const qk::Value v(qk::Dictionary{
        {"cr", "a\rb\r\nc\n"},
        {"tab", "\tx\t"},
        {"del", "\x7f"},
        {"key\r\n", "caf\xC3\xA9"},
        {"list", qk::Array{"\r", "\r\r\n"}},
    });
    std::string error;
    auto text = qk::propertyListXMLString(v, &error);
    ASSERT_TRUE(text) << error;
    // An XML reader turns a raw CR into LF, and CR LF into one LF, so a single raw CR in the
    // output would already lose data.
    EXPECT_EQ(text->find('\r'), std::string::npos);
    EXPECT_NE(text->find("<string>a&#13;b&#13;\nc\n</string>"), std::string::npos) << *text;
    auto back = qk::propertyListFromXMLData(*text, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, v) << back->description();

    // Comes after the checks with our own reader, so those still count on a machine without
    // Python.
    if (!havePython()) GTEST_SKIP() << "python3 is not installed; the cross-check with plistlib is skipped";
    const std::string path = tempFileWith(*text);
    // The doubled backslashes reach Python as escapes: \\r here is \r in the script, a real CR
    // once Python reads its literal. repr(v) shows the value read if the assert fails.
    const std::string check =
        "python3 -c 'import plistlib,sys; v=plistlib.load(open(sys.argv[1],\"rb\")); "
        "assert v=={\"cr\": \"a\\rb\\r\\nc\\n\", \"tab\": \"\\tx\\t\", \"del\": \"\\x7f\", "
        "\"key\\r\\n\": \"caf\\u00e9\", \"list\": [\"\\r\", \"\\r\\r\\n\"]}, repr(v)' " + path;
    EXPECT_EQ(std::system(check.c_str()), 0);
    unlink(path.c_str());
}

TEST(PropertyList, OldStyleWriterRoundTrip) {
    // One value that can stay bare, a key and a value that need quotes, data longer than four
    // bytes, and an empty array inside a dictionary.
    qk::Value v(qk::Dictionary{{"plain", "word"},
                               {"needs quotes", "a \"b\"\n\\c"},
                               {"list", qk::Array{"x", qk::Data(std::vector<uint8_t>{1, 2, 3, 4, 5})}},
                               {"d", qk::Dictionary{{"k", qk::Array{}}}}});
    auto text = qk::propertyListOpenStepString(v);
    ASSERT_TRUE(text);
    // Data is written in groups of four bytes, so five bytes give <01020304 05>. An empty array
    // stays on one line as ().
    EXPECT_EQ(*text,
              "{\n    plain = word;\n    \"needs quotes\" = \"a \\\"b\\\"\\n\\\\c\";\n"
              "    list = (\n        x,\n        <01020304 05>\n    );\n    d = {\n        k = ();\n    };\n}");
    std::string error;
    auto back = qk::propertyListFromOpenStepString(*text, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, v);
}

// --- malformed and hostile documents ------------------------------------------------------

TEST(PropertyList, MalformedXMLIsRefused) {
    // Each document breaks one rule. The long integer is well formed but above the signed 64-bit
    // maximum, about 9.2e18, so it must be refused and not wrapped or clipped.
    const char* docs[] = {
        "<plist><dict><key>a</key></dict></plist>",                 // key without value
        "<plist><dict><string>a</string></dict></plist>",           // value without key
        "<plist><array><key>a</key></array></plist>",
        "<plist><integer>12x</integer></plist>",
        "<plist><integer>99999999999999999999</integer></plist>",
        "<plist><date>yesterday</date></plist>",
        "<plist><data>!!!</data></plist>",
        "<plist><string>a<b/></string></plist>",
        "<plist><unknown/></plist>",
        "<plist><string>a</string><string>b</string></plist>",
        "<plist><dict>",
        "<plist></plist>",
        "",
    };
    for (const char* doc : docs) {
        std::string error;
        EXPECT_FALSE(qk::propertyListFromXMLData(doc, &error)) << doc;
        // A refusal must come with a message, since the caller has nothing else to explain it.
        EXPECT_FALSE(error.empty()) << doc;
    }
    // The nesting is deep enough to exhaust the stack of a reader that recurses without a limit.
    // The test needs a normal refusal, not a crash.
    std::string deep = "<plist>";
    for (int i = 0; i < 100000; ++i) deep += "<array>";
    EXPECT_FALSE(qk::propertyListFromXMLData(deep));
}

TEST(PropertyList, MalformedOldStyleIsRefused) {
    // Among these are a missing semicolon, a missing equals sign, a missing comma, an open quote
    // and an open comment. <012> has an odd number of digits, so its last byte is incomplete, and
    // a list cannot serve as a key.
    for (const char* text : {"{ a = b }", "{ a b; }", "(a b)", "\"open", "<0g>", "<012>", "{ a = b; } extra",
                             "/* open", "{ (x) = y; }"}) {
        std::string error;
        EXPECT_FALSE(qk::propertyListFromOpenStepString(text, &error)) << text;
        EXPECT_FALSE(error.empty());
    }
    // The same depth check for this parser, with 100000 open lists.
    EXPECT_FALSE(qk::propertyListFromOpenStepString(std::string(100000, '(')));
}

// Builds a binary property list from object bodies; each ref is one byte, offsets two.
std::string binaryPlist(const std::vector<std::string>& objects, uint64_t top = 0) {
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const auto& o : objects) {
        // The offset is taken before the body is appended, so it points at the first byte of the
        // object. The first is 8, just past the header.
        offsets.push_back(out.size());
        out += o;
    }
    uint64_t table = out.size();
    for (uint64_t off : offsets) {
        // High byte first: an offset of 300 is stored as 01 2C. Two bytes limit a document built
        // here to offsets below 65536.
        out += static_cast<char>(off >> 8);
        out += static_cast<char>(off & 0xFF);
    }
    // The trailer is the last 32 bytes of the file. Byte 6 gives the size of an offset and byte 7
    // the size of a ref, and they must agree with the two bytes written above and the one-byte
    // refs in the objects.
    std::string trailer(32, '\0');
    trailer[6] = 2;
    trailer[7] = 1;
    // Stores v as eight bytes with the highest first, filling from the last position back while v
    // is shifted down.
    auto put = [&](size_t at, uint64_t v) {
        for (int i = 7; i >= 0; --i, v >>= 8) trailer[at + static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
    };
    // The object count, the index of the top object and the position of the offset table. A test
    // can pass a bad top to produce a trailer that points nowhere.
    put(8, objects.size());
    put(16, top);
    put(24, table);
    return out + trailer;
}

// The high half of each first byte is the type and the low half the count or size: D1 is a
// dictionary with one pair, 51 a string of one character and A2 an array of two. The bytes after
// D1 and A2 are object indexes.
TEST(PropertyList, BinaryBuiltByHand) {
    // dict {"k": [true, 5]}: 0 dict, 1 "k", 2 array, 3 true, 4 int 5
    std::string doc = binaryPlist({std::string("\xD1\x01\x02", 3), "\x51k", std::string("\xA2\x03\x04", 3), "\x09",
                                   std::string("\x10\x05", 2)});
    std::string error;
    auto v = qk::propertyListFromBinaryData(doc, &error);
    ASSERT_TRUE(v) << error;
    EXPECT_EQ(*v, qk::Value(qk::Dictionary{{"k", qk::Array{true, 5}}}));
}

TEST(PropertyList, HostileBinaryIsRefused) {
    std::string good = binaryPlist({std::string("\xA1\x01", 2), "\x09"});
    // The helper's output has to be readable to begin with; otherwise the refusals below would
    // prove nothing about the single defect in each document.
    ASSERT_TRUE(qk::propertyListFromBinaryData(good));
    // Each document differs from a readable one in one respect. In the self-reference case object
    // 0 is an array whose one ref is 0, so a reader that just follows refs would not come to an
    // end.
    std::vector<std::string> docs = {
        good.substr(0, good.size() - 1),                                    // trailer cut
        "bplist00",                                                          // nothing else
        binaryPlist({std::string("\xA1\x00", 2)}),                           // array holds itself
        binaryPlist({std::string("\xA1\x07", 2), "\x09"}),                   // ref out of range
        binaryPlist({std::string("\xA5\x01", 2), "\x09"}),                   // refs run past the objects
        binaryPlist({"\x5F\x10\xFF" "abc"}),                                 // string longer than the file
        binaryPlist({std::string("\xD1\x01\x01", 3), "\x09"}),               // non-string key
        binaryPlist({"\x09"}, 3),                                            // top out of range
        binaryPlist({"\x70"}),                                               // unknown type
    };
    // The index identifies a failing document, because the bytes themselves would be unreadable in
    // the output.
    for (size_t i = 0; i < docs.size(); ++i) {
        std::string error;
        EXPECT_FALSE(qk::propertyListFromBinaryData(docs[i], &error)) << i;
        EXPECT_FALSE(error.empty()) << i;
    }
    // Bad offsets in the table: point object 0 past the object area.
    std::string badOffset = good;
    // Two objects with two-byte offsets make a table of 4 bytes in front of the 32-byte trailer.
    // The document is 47 bytes long, so the table starts at 11.
    size_t table = good.size() - 32 - 4;
    // Changes the high byte of the first offset, from 0x0008 to 0x7F08, which is 32520 in a
    // document of 47 bytes.
    badOffset[table] = '\x7F';
    EXPECT_FALSE(qk::propertyListFromBinaryData(badOffset));
}

// Every integer width: 1, 2 and 4 bytes are unsigned, 8 signed, 16 signed with the value
// within 64 bits. Our values are signed 64-bit at most, so a larger one is refused, as the XML
// reader refuses one, rather than wrapped.
TEST(PropertyList, BinaryIntegerWidths) {
    // Takes ints because a value such as 0xff would be a narrowing error in a list of signed
    // chars. Appending one by one also keeps zero bytes.
    auto bytes = [](std::initializer_list<int> list) {
        std::string s;
        for (int b : list) s += static_cast<char>(b);
        return s;
    };
    const std::string zero8(8, '\0'), ones8(8, '\xff');
    // The largest and smallest signed 64-bit values with the highest byte first: 7F followed by
    // seven FF, and 80 followed by seven 00.
    const std::string max8 = "\x7f" + std::string(7, '\xff'), min8 = "\x80" + std::string(7, '\0');
    struct Case {
        std::string object;
        std::optional<int64_t> value;  // nullopt: refused
    };
    // In the 16-byte cases the value fits when the upper eight bytes just repeat the sign bit of
    // the lower eight. Zeros before 7F FF... are INT64_MAX, while zeros before 80 00... are 2^63,
    // one too many. A reader that looked at the lower half alone would return INT64_MIN for the
    // latter.
    const Case cases[] = {
        {bytes({0x10, 0xff}), 255},
        {bytes({0x11, 0xff, 0xff}), 65535},
        {bytes({0x12, 0xff, 0xff, 0xff, 0xff}), 4294967295LL},
        {"\x13" + ones8, -1},
        {"\x13" + max8, INT64_MAX},
        {"\x13" + min8, INT64_MIN},
        {"\x14" + zero8 + std::string(7, '\0') + "\x05", 5},
        {"\x14" + zero8 + max8, INT64_MAX},
        {"\x14" + zero8 + min8, std::nullopt},    // 2^63
        {"\x14" + zero8 + ones8, std::nullopt},   // 2^64 - 1
        {"\x14" + std::string(7, '\0') + "\x01" + zero8, std::nullopt},  // 2^64
        {"\x14" + ones8 + ones8, -1},
        {"\x14" + ones8 + min8, INT64_MIN},
        {"\x14" + ones8 + max8, std::nullopt},    // -2^63 - 1
        {"\x14" + std::string("\xfe") + std::string(7, '\xff') + ones8, std::nullopt},
        {"\x14" + zero8, std::nullopt},           // cut short
    };
    for (const auto& c : cases) {
        std::string error;
        // The integer is the only object and so the top one, which keeps other parts of the format
        // out of the result.
        auto v = qk::propertyListFromBinaryData(binaryPlist({c.object}), &error);
        if (c.value) {
            ASSERT_TRUE(v) << *c.value << ": " << error;
            // Compares two optionals, so a result that is not an integer fails here as well.
            EXPECT_EQ(v->integerIf(), c.value);
        } else {
            EXPECT_FALSE(v) << v->description();
            // The message must speak of the integer, to show that the value was refused and not
            // the document around it.
            EXPECT_NE(error.find("integer"), std::string::npos) << error;
        }
    }
}

TEST(PropertyList, BinaryIntegersFromPython) {
    std::string error;
    auto v = qk::propertyListFromBinaryData(fixture("integers.binary.plist"), &error);
    ASSERT_TRUE(v) << error;
    // The values sit on both sides of each width: 255 and 256, 65535 and 65536, 2^32 - 1 and 2^32.
    // -2147483649 is one below the 32-bit minimum.
    EXPECT_EQ(*v, qk::Value(qk::Array{0, 255, 256, 65535, 65536, int64_t(4294967295LL), int64_t(1) << 32,
                                      INT64_MAX, -1, int64_t(-2147483649LL), INT64_MIN}))
        << v->description();
    // 2^64 - 1, which plistlib writes in the 16-byte form.
    EXPECT_FALSE(qk::propertyListFromBinaryData(fixture("unsigned64.binary.plist"), &error));
    EXPECT_NE(error.find("out of the signed 64-bit range"), std::string::npos) << error;
}

TEST(PropertyList, BinarySharingAndDepthAreBounded) {
    // Each array holds the next one twice: 40 objects stand for 2^40 values.
    std::vector<std::string> objects;
    // Array i names object i + 1 twice, and object 40 is a plain true. The objects take 121 bytes
    // in all, so the size of the file gives no hint of how far it expands.
    for (int i = 0; i < 40; ++i) objects.push_back(std::string("\xA2", 1) + char(i + 1) + char(i + 1));
    objects.push_back("\x09");
    std::string error;
    EXPECT_FALSE(qk::propertyListFromBinaryData(binaryPlist(objects), &error));
    // The reader has to count the values it produces and stop at a limit, since no ref here is out
    // of range or circular.
    EXPECT_NE(error.find("too many"), std::string::npos) << error;
    // A chain deeper than the limit (two-byte refs are not needed: 250 levels, then a cap test).
    std::vector<std::string> chain;
    // Array i refers to object i + 1, so the highest ref is 250 and still fits in the one byte
    // that the helper's trailer declares.
    for (int i = 0; i < 250; ++i) chain.push_back(std::string("\xA1", 1) + char(i + 1));
    chain.push_back("\x09");
    EXPECT_TRUE(qk::propertyListFromBinaryData(binaryPlist(chain)));
}

// Strings read from the other forms may hold bytes that are not UTF-8 (old-style text takes
// raw bytes and octal escapes) or the non-characters U+FFFE and U+FFFF (binary UTF-16, \U
// escapes); XML can carry neither, so the writer refuses them instead of writing a document
// that no reader reads back.
TEST(PropertyList, XMLWriterRefusesTextXMLCannotHold) {
    struct Case {
        const char* label;
        // An optional because several cases store a reader's result directly, and that reader may
        // refuse its input.
        std::optional<qk::Value> value;
    };
    // \351 is the byte E9, which in UTF-8 starts a three-byte sequence, so alone at the end it is
    // invalid. C3 at the end of the key likewise lacks its second byte. EF BF BF is valid UTF-8,
    // but for U+FFFF, which XML excludes.
    const Case cases[] = {
        {"octal escape", qk::propertyListFromOpenStepString("\"caf\\351\"")},
        {"raw bytes", qk::propertyListFromOpenStepString("'\xff\xfe'")},
        {"escape U+FFFF", qk::propertyListFromOpenStepString("\"a\\UFFFFb\"")},
        {"binary UTF-16 U+FFFE", qk::propertyListFromBinaryData(binaryPlist({std::string("\x61\xff\xfe", 3)}))},
        {"key", qk::Value(qk::Dictionary{{"k\xc3", "v"}})},
        {"nested", qk::Value(qk::Array{qk::Dictionary{{"k", "\xef\xbf\xbf"}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The text must first have been accepted by its reader; the refusal that follows is then
        // the writer's own.
        ASSERT_TRUE(c.value);
        std::string error;
        EXPECT_FALSE(qk::propertyListXMLString(*c.value, &error)) << c.value->description();
        EXPECT_FALSE(error.empty());
    }
    // Everything else beyond ASCII stays writable and reads back unchanged.
    const qk::Value fine(qk::Array{"\xef\xbf\xbd", "\xef\xbf\xbc", "\xf4\x8f\xbf\xbd", "caf\xc3\xa9"});
    std::string error;
    auto text = qk::propertyListXMLString(fine, &error);
    ASSERT_TRUE(text) << error;
    auto back = qk::propertyListFromXMLData(*text, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, fine);
}

}  // namespace
