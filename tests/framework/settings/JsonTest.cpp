#include "framework/UIJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using NSUI::UIJson;

TEST(UIJson, WriterBuildsFlatObjectsInInsertionOrder) {
    std::string j;
    UIJson::setJsonString(j, "a", "1");
    EXPECT_EQ(j, R"({"a":"1"})");
    UIJson::setJsonString(j, "b", "2");
    EXPECT_EQ(j, R"({"a":"1","b":"2"})");
    UIJson::setJsonString(j, "a", "x");
    EXPECT_EQ(j, R"({"a":"x","b":"2"})");
    UIJson::setJsonInt(j, "n", -42);
    UIJson::setJsonFloat(j, "f", 400.0f);
    EXPECT_EQ(j, R"({"a":"x","b":"2","n":"-42","f":"400.000000"})");
    EXPECT_EQ(UIJson::getJsonInt(j, "n", 0), -42);
    EXPECT_FLOAT_EQ(UIJson::getJsonFloat(j, "f", 0.0f), 400.0f);

    // A member added to an empty object gets no stray comma.
    std::string empty = "{}";
    UIJson::setJsonString(empty, "k", "v");
    EXPECT_EQ(empty, R"({"k":"v"})");
}

TEST(UIJson, BareValuesAreReadAndReplacedKeepingTheirSeparator) {
    std::string j = R"({"n":5,"m":"x"})";
    EXPECT_EQ(UIJson::getJsonInt(j, "n", 0), 5);
    UIJson::setJsonString(j, "n", "7");
    EXPECT_EQ(j, R"({"n":"7","m":"x"})");

    std::string last = R"({"m":"x","ok":true})";
    EXPECT_EQ(UIJson::getJsonString(last, "ok"), "true");
    UIJson::setJsonString(last, "ok", "no");
    EXPECT_EQ(last, R"({"m":"x","ok":"no"})");
}

TEST(UIJson, MissingKeysGiveTheDefault) {
    EXPECT_EQ(UIJson::getJsonString(R"({"a":"1"})", "b", "z"), "z");
    EXPECT_EQ(UIJson::getJsonString(R"({"a":"1"})", "b"), "");
    EXPECT_EQ(UIJson::getJsonInt(R"({"a":"1"})", "b", 9), 9);
    EXPECT_FLOAT_EQ(UIJson::getJsonFloat("", "b", 2.5f), 2.5f);
    // A key that appears only as a value is not a key.
    EXPECT_EQ(UIJson::getJsonString(R"({"a":"b","c":"d"})", "b", "none"), "none");
    EXPECT_EQ(UIJson::getJsonString(R"({"a":"b","b":"d"})", "b"), "d");
}

// Texts as web services send them: blanks, numbers, booleans, nulls and arrays.
TEST(UIJson, WebAnswers) {
    struct Case {
        const char* json;
        const char* key;
        const char* text;
        int asInt;
        float asFloat;
    };
    const std::vector<Case> cases = {
        {R"({"code": 200, "msg": "ok"})", "code", " 200", 200, 200.0f},
        {R"({"code": 200, "msg": "ok"})", "msg", "ok", 0, 0.0f},
        {R"({"ratio":-1.5e2,"x":"1"})", "ratio", "-1.5e2", -1, -150.0f},
        {R"({"big":99999999999})", "big", "99999999999", 2147483647, 1e11f},
        {R"({"list":["p","q"],"k":"v"})", "k", "v", 0, 0.0f},
        {R"({"list":["p","q"],"k":"v"})", "list", "p", 0, 0.0f},
        {R"({"nums":[1,[2,3],{"z":4}],"k":"v2"})", "k", "v2", 0, 0.0f},
        {R"({"arr":["a]b","c,d"],"k":"after"})", "k", "after", 0, 0.0f},
        {R"({"inner":["k"],"k":"outer"})", "k", "outer", 0, 0.0f},
        {R"({"flag":false,"n":null})", "n", "null", 0, 0.0f},
        {R"({"path":"a\/b","u":"caf\u00e9 \ud83d\ude00"})", "path", "a/b", 0, 0.0f},
        {R"({"path":"a\/b","u":"caf\u00e9 \ud83d\ude00"})", "u", "caf\xc3\xa9 \xf0\x9f\x98\x80", 0, 0.0f},
        {R"({"lines":"one\ntwo\ttab"})", "lines", "one\ntwo\ttab", 0, 0.0f},
        {R"({"n":"  12abc"})", "n", "  12abc", 12, 12.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.json) + " / " + c.key);
        EXPECT_EQ(UIJson::getJsonString(c.json, c.key, "<missing>"), c.text);
        EXPECT_EQ(UIJson::getJsonInt(c.json, c.key, -7), c.asInt);
        EXPECT_FLOAT_EQ(UIJson::getJsonFloat(c.json, c.key, -7.0f), c.asFloat);
    }
}

// Values holding the characters that end a bare value or a quoted text read back exactly,
// whatever comes after them, and replacing them leaves the neighbours intact.
TEST(UIJson, AwkwardValuesRoundTrip) {
    const std::vector<std::string> values = {
        "a,b", "x}y", "p]q", "say \"hi\"", R"(C:\dicom\new)", "\\", "\"", R"(end\)",
        R"({"nested":"json"})", ",]}\"\\", "", "plain text 123", "\xe4\xb8\xad\xe6\x96\x87",
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v);
        std::string j;
        UIJson::setJsonString(j, "first", v);
        UIJson::setJsonString(j, "key \"q\"", v);
        UIJson::setJsonString(j, "after", "tail");
        EXPECT_EQ(UIJson::getJsonString(j, "first"), v);
        EXPECT_EQ(UIJson::getJsonString(j, "key \"q\""), v);
        EXPECT_EQ(UIJson::getJsonString(j, "after"), "tail");
        // Overwrite with another awkward value and check the neighbours survive.
        UIJson::setJsonString(j, "first", v + ",}\"");
        EXPECT_EQ(UIJson::getJsonString(j, "first"), v + ",}\"");
        EXPECT_EQ(UIJson::getJsonString(j, "key \"q\""), v);
        EXPECT_EQ(UIJson::getJsonString(j, "after"), "tail");
    }
    // The writer's escapes are JSON's.
    std::string j;
    UIJson::setJsonString(j, "p", R"(a"b\c)");
    EXPECT_EQ(j, R"({"p":"a\"b\\c"})");
}

// Control characters (a patient name with a line break or a tab, a stray byte 1) are
// written as JSON escapes, so a strict reader takes the text, and read back as they were.
TEST(UIJson, ControlCharactersAreEscapedAndReadBack) {
    struct Case {
        std::string value, written;
    };
    const Case cases[] = {
        {"Doe\nJohn", R"(Doe\nJohn)"},
        {"a\tb\rc", R"(a\tb\rc)"},
        {std::string("x\x01y\x1fz") + '\0', R"(x\u0001y\u001fz\u0000)"},
        {"\b\f", R"(\b\f)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        std::string j;
        UIJson::setJsonString(j, "name", c.value);
        UIJson::setJsonString(j, "next", "tail");
        EXPECT_EQ(j, "{\"name\":\"" + c.written + "\",\"next\":\"tail\"}");
        for (unsigned char ch : j) EXPECT_GE(ch, 0x20);
        EXPECT_EQ(UIJson::getJsonString(j, "name"), c.value);
        EXPECT_EQ(UIJson::getJsonString(j, "next"), "tail");
        const auto strict = nlohmann::json::parse(j);  // throws on raw control characters
        EXPECT_EQ(strict["name"].get<std::string>(), c.value);
    }
}

TEST(UIJson, FindReportsTheDelimiters) {
    int32_t s = -1, e = -1;
    std::string quoted = R"({"a":"xy","b":12})";
    ASSERT_TRUE(UIJson::findJsonValue(quoted, "a", s, e));
    EXPECT_EQ(quoted[s], '"');
    EXPECT_EQ(e - s, 3);
    ASSERT_TRUE(UIJson::findJsonValue(quoted, "b", s, e));
    EXPECT_EQ(quoted[s], ':');
    EXPECT_EQ(quoted[e], '}');
    EXPECT_FALSE(UIJson::findJsonValue(quoted, "c", s, e));
    EXPECT_FALSE(UIJson::findJsonValue(R"({"a":"1")", "a", s, e));  // no end of object
}

// Malformed texts never crash and give whatever the scan finds.
TEST(UIJson, MalformedTextsAreHarmless) {
    const std::vector<std::string> texts = {
        "", "{", "}", "\"", "\"\"", "{\"a\"", "{\"a\":", "{\"a\":\"", "{\"a\":\"x\\", "[[[[", "]]]]",
        "{\"a\":[\"", "\\\\\\\"", "{\"a\":\"\\u12\"}", "{\"a\":\"\\ud800\"}", std::string(3, '\0'),
    };
    for (const auto& t : texts) {
        std::string j = t;
        (void)UIJson::getJsonString(j, "a", "d");
        (void)UIJson::getJsonInt(j, "a", 1);
        if (!j.empty()) UIJson::setJsonString(j, "a", "v");
    }
    EXPECT_EQ(UIJson::getJsonString("{\"a\":\"\\ud800\"}", "a"), "\xef\xbf\xbd");
    EXPECT_EQ(UIJson::getJsonString("{\"a\":\"\\u12\"}", "a"), "\\u12");
}
