/*
 * Pins down how the four field readers pick a value out of raw certificate text. Each table row
 * names a reader, a text, a key and the expected outcome; one helper calls the reader and folds
 * its value or its exception into a single string, which one loop compares. The readers match
 * bytes and do not parse JSON, so many rows record what follows from that: the first match wins,
 * white space is not skipped, and reading stops at the first byte that no longer fits.
 */
#include "verifier/field_reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

enum class Reader { Start, String, Integer, Boolean };

// Appending rather than "=" + value avoids a false -Wrestrict of GCC 12.
std::string tagged(const char* tag, const std::string& value) {
    // The leading mark keeps a value apart from an error with the same text, and makes an empty
    // string value visible as a bare "=".
    std::string r = tag;
    r += value;
    return r;
}

// The reader's result as text: "=" + value, "!" + error message, or
// "out_of_range" for the failing read of a value byte past the end.
std::string outcome(Reader reader, const std::string& text, const std::string& key) {
    // std::out_of_range is a logic_error and not a runtime_error, so it needs its own handler. Its
    // message is the library's wording and is therefore not compared. Any other exception escapes
    // and fails the test.
    try {
        switch (reader) {
            case Reader::Start: return tagged("=", std::to_string(value_start(text, key)));
            case Reader::String: return tagged("=", string_field(text, key));
            case Reader::Integer: return tagged("=", std::to_string(integer_field(text, key)));
            case Reader::Boolean: return true_field(text, key) ? "=true" : "=false";
        }
    } catch (const std::out_of_range&) {
        return "out_of_range";
    } catch (const std::runtime_error& e) {
        return tagged("!", e.what());
    }
    // Reached only by a Reader value without a case, since each case returns; "?" equals no
    // expected text.
    return "?";
}

struct ReaderCase {
    Reader reader;
    std::string text;
    std::string key;
    std::string expected;
};

TEST(FieldReader, EdgeCases) {
    using R = Reader;
    // A start offset counts from 0: in {"a":1} the needle "a": begins at 1 and is 4 bytes long,
    // giving 5. The needle includes the closing quote, so "rank" does not match inside
    // "rank_data". Integers stop at 9000000000000000009, below the 64-bit maximum:
    // 900000000000000000 may take one more digit, 900000000000000001 may not, and leading zeros do
    // not count. A string ends at the first quote, even one after a backslash.
    const std::vector<ReaderCase> cases = {
        // value_start: first needle, exact bytes, no white space skipped
        {R::Start, R"({"a":1})", "a", "=5"},
        {R::Start, R"({"rank_data":{"rank":3}})", "rank", "=21"},
        {R::Start, R"({"a" :1})", "a", "!missing JSON field: a"},
        {R::Start, R"({"A":1})", "a", "!missing JSON field: a"},
        {R::Start, R"({"a":)", "a", "=5"},
        // integer_field
        {R::Integer, R"({"m":1,"x":{"m":2}})", "m", "=1"},
        {R::Integer, R"("epsilon":-1,)", "epsilon", "=-1"},
        {R::Integer, R"("epsilon":+1,)", "epsilon", "!invalid integer field: epsilon"},
        {R::Integer, R"("epsilon":-)", "epsilon", "!invalid integer field: epsilon"},
        {R::Integer, R"("epsilon":-x)", "epsilon", "!invalid integer field: epsilon"},
        {R::Integer, R"("prime": 5)", "prime", "!invalid integer field: prime"},
        {R::Integer, R"("prime":"5")", "prime", "!invalid integer field: prime"},
        {R::Integer, R"("prime":5,)", "prime", "=5"},
        {R::Integer, R"("prime":5.7)", "prime", "=5"},
        {R::Integer, R"("prime":007)", "prime", "=7"},
        {R::Integer, R"("prime":5)", "prime", "=5"},
        {R::Integer, R"("columns":900000000000000000})", "columns", "=900000000000000000"},
        {R::Integer, R"("columns":9000000000000000009})", "columns", "=9000000000000000009"},
        {R::Integer, R"("columns":-9000000000000000009})", "columns", "=-9000000000000000009"},
        {R::Integer, R"("columns":9000000000000000010})", "columns", "!integer overflow while parsing: columns"},
        {R::Integer, R"("columns":12345678901234567890})", "columns", "!integer overflow while parsing: columns"},
        {R::Integer, R"("columns":00000009000000000000000009})", "columns", "=9000000000000000009"},
        {R::Integer, R"({"m":)", "m", "out_of_range"},
        {R::Integer, R"({"t":1})", "m", "!missing JSON field: m"},
        // string_field
        {R::String, R"({"proof":"full","x":{"proof":"other"}})", "proof", "=full"},
        {R::String, R"({"note":"see "proof":"inner"","proof":"full"})", "proof", "=inner"},
        {R::String, R"("proof":full,)", "proof", "!invalid string field: proof"},
        {R::String, R"("proof": "full")", "proof", "!invalid string field: proof"},
        {R::String, R"("proof":"full)", "proof", "!unterminated JSON string"},
        {R::String, R"("proof":")", "proof", "!unterminated JSON string"},
        {R::String, R"("proof":"")", "proof", "="},
        {R::String, R"("proof":"a\"b")", "proof", "=a\\"},
        {R::String, R"({"proof":)", "proof", "out_of_range"},
        // true_field
        {R::Boolean, R"("proved":true})", "proved", "=true"},
        {R::Boolean, R"("proved":false,)", "proved", "=false"},
        {R::Boolean, R"("proved":true)", "proved", "=true"},
        {R::Boolean, R"("proved":false)", "proved", "=false"},
        {R::Boolean, R"("proved":trueish)", "proved", "=true"},
        {R::Boolean, R"("proved":tru)", "proved", "!invalid Boolean field: proved"},
        {R::Boolean, R"("proved":fals)", "proved", "!invalid Boolean field: proved"},
        {R::Boolean, R"("proved":"true")", "proved", "!invalid Boolean field: proved"},
        {R::Boolean, R"("proved":True)", "proved", "!invalid Boolean field: proved"},
        {R::Boolean, R"({"proved":)", "proved", "!invalid Boolean field: proved"},
        {R::Boolean, R"({"proved":false,"b":{"proved":true}})", "proved", "=false"},
        {R::Boolean, R"({})", "proved", "!missing JSON field: proved"},
    };
    // EXPECT keeps the loop going after a mismatch, so one run shows each row that changed; text
    // and key identify the row.
    for (const ReaderCase& c : cases)
        EXPECT_EQ(outcome(c.reader, c.text, c.key), c.expected) << "text: " << c.text << " key: " << c.key;
}

}  // namespace
