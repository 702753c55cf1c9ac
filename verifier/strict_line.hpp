// The strict reading of a certificate line (pellior --strict): the line must
// be one JSON object in exactly the layout the solver writes, so that what the
// field reader finds by its quoted keys is what any JSON parser reads.
//
// The layout: no white space outside strings, keys in the solver's order
// (which also rules out duplicate keys), integers as plain decimal integers
// (no leading zero, no fraction, no exponent, no "-0"), Booleans as true and
// false, nothing after the object. The strings the verifier reads (kinds,
// version, test pair, divisibility, orbit labels, proofs, fingerprints,
// pivot-row labels) hold no escape, since the field reader does not decode
// escapes. Accepted are:
//   run header: kind, version, d1, d2, prime, test_pair,
//     cyclic_denominator_shift, divisibility, mode, profile, range; or the
//     eight keys of the general-pairs edition (kind, version, d1, d2, prime,
//     mode, profile, range);
//   case line: kind, m, t, d1, d2, prime, proved, blocks; or without d1 and d2
//     (the legacy layout);
//   block: character_orbit, epsilon, proof, proved, then rank_data for the
//     proof "full" or layers (objects of k and rank_data) for
//     "diagonal-triangular";
//   rank data: columns, rows, rank, nullity, det_mod_p, pivot_hash,
//     matrix_hash, echelon_hash (neither in a legacy line), seconds, and
//     optionally pivot_rows, an array of strings.
//
// Internal linkage: each includer gets its own copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One JSON value as read from a line, with the bytes it came from.
struct JsonValue {
    enum class Type { string, integer, number, boolean, null, array, object };
    Type type = Type::null;
    std::string text;               // a string's bytes (escapes kept as written), a number's or literal's text
    bool escaped = false;           // a string with a backslash escape
    std::vector<JsonValue> items;   // an array's elements, or an object's values in line order
    std::vector<std::string> keys;  // an object's keys, in line order (one per value)
};

// A recursive-descent reader of one line of JSON without white space.
class StrictJson {
public:
    explicit StrictJson(const std::string& line) : s_(line) {}

    // The one object of the line; error "not a well-formed certificate line:
    // " + what is wrong and at which byte (from 1).
    JsonValue object_line() {
        if (s_.empty() || s_[0] != '{') fail("the line does not start with a JSON object");
        JsonValue v = value(0);
        if (p_ != s_.size()) fail("text after the object at byte " + std::to_string(p_ + 1));
        return v;
    }

    [[noreturn]] static void fail(const std::string& what) {
        throw std::runtime_error("not a well-formed certificate line: " + what);
    }

private:
    // Deeper than the layout (a case line nests six levels) is refused
    // before it can exhaust the stack.
    static constexpr int MAX_DEPTH = 8;

    [[noreturn]] void unexpected() const {
        if (p_ >= s_.size()) fail("the line ends inside the object");
        const unsigned char c = static_cast<unsigned char>(s_[p_]);
        static const char* const hex = "0123456789abcdef";
        std::string shown = c >= 0x21 && c < 0x7f ? std::string("'") + static_cast<char>(c) + "'"
                                                  : std::string("byte 0x") + hex[c >> 4] + hex[c & 15];
        fail("unexpected " + shown + " at byte " + std::to_string(p_ + 1));
    }

    void expect(char c) {
        if (p_ >= s_.size() || s_[p_] != c) unexpected();
        ++p_;
    }

    JsonValue value(int depth) {
        if (depth > MAX_DEPTH) fail("nesting deeper than the certificate layout at byte " + std::to_string(p_ + 1));
        if (p_ >= s_.size()) unexpected();
        const char c = s_[p_];
        if (c == '{') return object(depth);
        if (c == '[') return array(depth);
        if (c == '"') return string();
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        for (const char* word : {"true", "false", "null"})
            if (s_.compare(p_, std::char_traits<char>::length(word), word) == 0) {
                JsonValue v;
                v.type = word[0] == 'n' ? JsonValue::Type::null : JsonValue::Type::boolean;
                v.text = word;
                p_ += v.text.size();
                return v;
            }
        unexpected();
    }

    JsonValue object(int depth) {
        JsonValue v;
        v.type = JsonValue::Type::object;
        expect('{');
        if (p_ < s_.size() && s_[p_] == '}') {
            ++p_;
            return v;
        }
        for (;;) {
            if (p_ >= s_.size() || s_[p_] != '"') unexpected();
            const JsonValue key = string();
            for (const std::string& seen : v.keys)
                if (seen == key.text) fail("duplicate key \"" + key.text + "\"");
            expect(':');
            v.keys.push_back(key.text);
            v.items.push_back(value(depth + 1));
            if (p_ < s_.size() && s_[p_] == ',') {
                ++p_;
                continue;
            }
            expect('}');
            return v;
        }
    }

    JsonValue array(int depth) {
        JsonValue v;
        v.type = JsonValue::Type::array;
        expect('[');
        if (p_ < s_.size() && s_[p_] == ']') {
            ++p_;
            return v;
        }
        for (;;) {
            v.items.push_back(value(depth + 1));
            if (p_ < s_.size() && s_[p_] == ',') {
                ++p_;
                continue;
            }
            expect(']');
            return v;
        }
    }

    JsonValue string() {
        JsonValue v;
        v.type = JsonValue::Type::string;
        expect('"');
        const std::size_t start = p_;
        for (;;) {
            if (p_ >= s_.size()) fail("the line ends inside a string");
            const unsigned char c = static_cast<unsigned char>(s_[p_]);
            if (c == '"') break;
            if (c < 0x20) unexpected();
            if (c == '\\') {
                v.escaped = true;
                ++p_;
                if (p_ >= s_.size()) fail("the line ends inside a string");
                const char e = s_[p_];
                if (e == 'u') {
                    for (int i = 1; i <= 4; ++i) {
                        const char h = p_ + i < s_.size() ? s_[p_ + i] : '\0';
                        if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'))) {
                            p_ += i;
                            unexpected();
                        }
                    }
                    p_ += 4;
                } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
                    unexpected();
                }
            }
            ++p_;
        }
        v.text = s_.substr(start, p_ - start);
        ++p_;
        return v;
    }

    JsonValue number() {
        JsonValue v;
        v.type = JsonValue::Type::integer;
        const std::size_t start = p_;
        const auto digits = [&] {
            const std::size_t from = p_;
            while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
            return p_ - from;
        };
        if (s_[p_] == '-') ++p_;
        if (p_ < s_.size() && s_[p_] == '0') {
            ++p_;
            if (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9')
                fail("a number with a leading zero at byte " + std::to_string(start + 1));
        } else if (digits() == 0) {
            unexpected();
        }
        if (p_ < s_.size() && s_[p_] == '.') {
            ++p_;
            if (digits() == 0) unexpected();
            v.type = JsonValue::Type::number;
        }
        if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
            ++p_;
            if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
            if (digits() == 0) unexpected();
            v.type = JsonValue::Type::number;
        }
        v.text = s_.substr(start, p_ - start);
        if (v.text == "-0") v.type = JsonValue::Type::number;  // no solver writes it as an integer
        return v;
    }

    const std::string& s_;
    std::size_t p_ = 0;
};

// The layout of one object: its keys in order, each with the kind of value.
enum class Expect { integer, number, boolean, plain_string, string, rank_data, blocks, layers, labels };

struct Member {
    const char* key;
    Expect what;
};

inline const char* expect_name(Expect what) {
    switch (what) {
        case Expect::integer: return "an integer";
        case Expect::number: return "a number";
        case Expect::boolean: return "true or false";
        case Expect::plain_string: return "a string without escapes";
        case Expect::string: return "a string";
        case Expect::rank_data: return "a rank object";
        case Expect::blocks: return "an array of blocks";
        case Expect::layers: return "an array of layers";
        case Expect::labels: return "an array of strings without escapes";
    }
    return "a value";
}

void check_object(const JsonValue& v, const std::vector<Member>& layout, const std::string& what, bool legacy);

inline void check_member(const JsonValue& v, const Member& m, bool legacy) {
    using T = JsonValue::Type;
    const auto wrong = [&] {
        StrictJson::fail("\"" + std::string(m.key) + "\" must be " + expect_name(m.what) +
                         (v.type == T::number || v.type == T::integer || v.type == T::boolean ? ": " + v.text : ""));
    };
    switch (m.what) {
        case Expect::integer:
            if (v.type != T::integer) wrong();
            return;
        case Expect::number:
            if (v.type != T::integer && v.type != T::number) wrong();
            return;
        case Expect::boolean:
            if (v.type != T::boolean) wrong();
            return;
        case Expect::plain_string:
            if (v.type != T::string || v.escaped) wrong();
            return;
        case Expect::string:
            if (v.type != T::string) wrong();
            return;
        case Expect::labels:
            if (v.type != T::array) wrong();
            for (const JsonValue& item : v.items)
                if (item.type != T::string || item.escaped) wrong();
            return;
        case Expect::rank_data: {
            std::vector<Member> layout{{"columns", Expect::integer},   {"rows", Expect::integer},
                                       {"rank", Expect::integer},      {"nullity", Expect::integer},
                                       {"det_mod_p", Expect::integer}, {"pivot_hash", Expect::plain_string}};
            if (!legacy)
                layout.insert(layout.end(),
                              {{"matrix_hash", Expect::plain_string}, {"echelon_hash", Expect::plain_string}});
            layout.push_back({"seconds", Expect::number});
            // pivot_rows is optional: present with --full-certificate only.
            if (v.type == T::object && v.keys.size() == layout.size() + 1)
                layout.push_back({"pivot_rows", Expect::labels});
            if (v.type != T::object) wrong();
            check_object(v, layout, m.key, legacy);
            return;
        }
        case Expect::blocks:
            if (v.type != T::array) wrong();
            for (const JsonValue& block : v.items) {
                if (block.type != T::object) wrong();
                const std::vector<Member> head{{"character_orbit", Expect::plain_string},
                                               {"epsilon", Expect::integer},
                                               {"proof", Expect::plain_string},
                                               {"proved", Expect::boolean}};
                std::vector<Member> layout = head;
                const bool has_proof =
                    block.keys.size() > 2 && block.keys[2] == "proof" && block.items[2].type == JsonValue::Type::string;
                const bool full = has_proof && block.items[2].text == "full";
                if (has_proof && !full && block.items[2].text != "diagonal-triangular")
                    StrictJson::fail("\"proof\" must be \"full\" or \"diagonal-triangular\"");
                layout.push_back(full ? Member{"rank_data", Expect::rank_data} : Member{"layers", Expect::layers});
                check_object(block, layout, "block", legacy);
            }
            return;
        case Expect::layers:
            if (v.type != T::array) wrong();
            for (const JsonValue& layer : v.items) {
                if (layer.type != T::object) wrong();
                check_object(layer, {{"k", Expect::integer}, {"rank_data", Expect::rank_data}}, "layer", legacy);
            }
            return;
    }
}

inline void check_object(const JsonValue& v, const std::vector<Member>& layout, const std::string& what, bool legacy) {
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (i >= v.keys.size()) StrictJson::fail(what + " lacks \"" + layout[i].key + "\"");
        if (v.keys[i] != layout[i].key)
            StrictJson::fail(what + " has \"" + v.keys[i] + "\" where \"" + layout[i].key + "\" belongs");
        check_member(v.items[i], layout[i], legacy);
    }
    if (v.keys.size() > layout.size())
        StrictJson::fail(what + " has \"" + v.keys[layout.size()] + "\" after its last key");
}

// Checks that line is a run header or a case line in the solver's layout;
// error "not a well-formed certificate line: " + what is wrong.
inline void check_strict_line(const std::string& line) {
    const JsonValue v = StrictJson(line).object_line();
    const bool has_kind = !v.keys.empty() && v.keys[0] == "kind" && v.items[0].type == JsonValue::Type::string;
    const std::string kind = has_kind ? v.items[0].text : "";
    const auto has_key = [&](std::size_t i, const char* key) { return v.keys.size() > i && v.keys[i] == key; };
    if (kind == "finite-vanishing-run") {
        std::vector<Member> layout{{"kind", Expect::plain_string},
                                   {"version", Expect::plain_string},
                                   {"d1", Expect::integer},
                                   {"d2", Expect::integer},
                                   {"prime", Expect::integer}};
        if (has_key(5, "test_pair"))
            layout.insert(layout.end(), {{"test_pair", Expect::plain_string},
                                         {"cyclic_denominator_shift", Expect::integer},
                                         {"divisibility", Expect::plain_string}});
        layout.insert(layout.end(), {{"mode", Expect::string}, {"profile", Expect::string}, {"range", Expect::string}});
        check_object(v, layout, "run header", false);
    } else if (kind == "finite-vanishing-case") {
        const bool legacy = !has_key(3, "d1");
        std::vector<Member> layout{{"kind", Expect::plain_string}, {"m", Expect::integer}, {"t", Expect::integer}};
        if (!legacy) layout.insert(layout.end(), {{"d1", Expect::integer}, {"d2", Expect::integer}});
        layout.insert(layout.end(),
                      {{"prime", Expect::integer}, {"proved", Expect::boolean}, {"blocks", Expect::blocks}});
        check_object(v, layout, "case line", legacy);
    } else {
        StrictJson::fail("its \"kind\" is neither \"finite-vanishing-run\" nor \"finite-vanishing-case\"");
    }
}

}  // namespace
