/*
 * Turns a JSON text into a tree of Value objects by recursive descent, and looks members up by
 * key. A Reader is made for one text; it reads a single value and then accepts nothing but
 * whitespace up to the end. Its methods share one cursor, at_: each starts at the first byte of
 * its construct and leaves the cursor just behind it, while objects and arrays call back into
 * value() for what they contain. A broken rule throws with the cursor's offset, so the caller gets
 * a whole tree or none.
 */
#include "tests/cli/strict_json.h"

#include <cstdlib>

namespace strict_json {

// Searches in document order. A value that is not an object has no members, so asking it for a key
// throws too.
const Value& Value::operator[](const std::string& key) const {
    for (const auto& member : members)
        if (member.first == key) return member.second;
    throw std::out_of_range("no member \"" + key + "\"");
}

namespace {

// Keeps a reference to the text, which must outlive the reader. The cursor is not reset, so one
// reader serves one document.
class Reader {
public:
    explicit Reader(const std::string& text) : s_(text) {}

    Value document() {
        Value v = value();
        skipSpace();
        if (at_ != s_.size()) fail("text after the value");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("JSON at byte " + std::to_string(at_) + ": " + what);
    }
    // The cast keeps bytes from 0x80 up positive; as a signed char, 0xFF would look like the -1
    // that marks the end.
    int peek() const { return at_ < s_.size() ? static_cast<unsigned char>(s_[at_]) : -1; }
    void skipSpace() {
        while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++at_;
    }
    void expect(const char* word) {
        // At the end of the text peek() gives -1, so "tru" fails at byte 3. Letters after a full
        // word, as in "nullx", are left for the caller, which finds neither a separator nor the
        // end.
        for (const char* c = word; *c; ++c, ++at_)
            if (peek() != *c) fail(std::string("expected ") + word);
    }

    Value value() {
        skipSpace();
        Value v;
        switch (peek()) {
            case '{': object(v); break;
            case '[': array(v); break;
            case '"':
                v.type = Value::Type::String;
                v.text = string();
                break;
            case 't':
                expect("true");
                v.type = Value::Type::Bool;
                v.boolean = true;
                break;
            case 'f':
                expect("false");
                v.type = Value::Type::Bool;
                break;
            // A fresh Value is already Null, so only the cursor has to move.
            case 'n': expect("null"); break;
            // Stray characters and the end of the text land here too, and digits() refuses them.
            default: number(v);
        }
        return v;
    }

    void object(Value& v) {
        v.type = Value::Type::Object;
        ++at_;
        skipSpace();
        // The empty object is settled before the loop, so that a key is required after each comma
        // and {"a":1,} fails.
        if (peek() == '}') {
            ++at_;
            return;
        }
        while (true) {
            skipSpace();
            if (peek() != '"') fail("expected a key");
            std::string key = string();
            // Keys are compared after their escapes are decoded, so a key written as an escape
            // clashes with the same key written plainly.
            for (const auto& member : v.members)
                if (member.first == key) fail("duplicate key \"" + key + "\"");
            skipSpace();
            if (peek() != ':') fail("expected ':'");
            ++at_;
            v.members.emplace_back(key, value());
            skipSpace();
            if (peek() == '}') {
                ++at_;
                return;
            }
            if (peek() != ',') fail("expected ',' or '}'");
            ++at_;
        }
    }

    void array(Value& v) {
        v.type = Value::Type::Array;
        ++at_;
        skipSpace();
        if (peek() == ']') {
            ++at_;
            return;
        }
        while (true) {
            // After a comma this must find a value: in [1,] it meets the bracket and fails.
            v.items.push_back(value());
            skipSpace();
            if (peek() == ']') {
                ++at_;
                return;
            }
            if (peek() != ',') fail("expected ',' or ']'");
            ++at_;
        }
    }

    void digits() {
        if (peek() < '0' || peek() > '9') fail("expected a digit");
        while (peek() >= '0' && peek() <= '9') ++at_;
    }

    void number(Value& v) {
        size_t start = at_;
        if (peek() == '-') ++at_;
        // A leading 0 may be followed by a fraction or an exponent but not by a digit: 0.5 passes,
        // 01 does not.
        if (peek() == '0') {
            ++at_;
            if (peek() >= '0' && peek() <= '9') fail("leading zero");
        } else {
            digits();
        }
        // Tells how the number was written, not its size: 1.0 and 1e3 both end up false.
        v.integer = true;
        if (peek() == '.') {
            ++at_;
            digits();
            v.integer = false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            digits();
            v.integer = false;
        }
        v.type = Value::Type::Number;
        // strtod sees only the checked slice, so the wider forms it knows, such as hexadecimal or
        // "inf", cannot get in.
        v.number = std::strtod(s_.substr(start, at_ - start).c_str(), nullptr);
    }

    unsigned hex4() {
        unsigned code = 0;
        for (int i = 0; i < 4; ++i, ++at_) {
            int c = peek();
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0) fail("bad \\u escape");
            // Each digit shifts the earlier ones up by four bits: 20AC goes 2, 32, 522, 8364.
            code = code * 16 + static_cast<unsigned>(digit);
        }
        return code;
    }

    // Expects a code point that is no surrogate and at most 0x10FFFF, which escapedCodePoint()
    // ensures. 0x20AC takes the three-byte branch and gives E2 82 AC.
    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    unsigned escapedCodePoint() {
        unsigned code = hex4();
        if (code >= 0xDC00 && code <= 0xDFFF) fail("lone low surrogate");
        if (code < 0xD800 || code > 0xDBFF) return code;
        if (peek() != '\\') fail("lone high surrogate");
        ++at_;
        if (peek() != 'u') fail("lone high surrogate");
        ++at_;
        unsigned low = hex4();
        if (low < 0xDC00 || low > 0xDFFF) fail("lone high surrogate");
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }

    void escape(std::string& out) {
        ++at_;
        int c = peek();
        ++at_;
        switch (c) {
            case '"': out += '"'; return;
            case '\\': out += '\\'; return;
            case '/': out += '/'; return;
            case 'b': out += '\b'; return;
            case 'f': out += '\f'; return;
            case 'n': out += '\n'; return;
            case 'r': out += '\r'; return;
            case 't': out += '\t'; return;
            case 'u': appendUtf8(out, escapedCodePoint()); return;
            // Steps back so that the error names the offending character, not the one after it.
            default: --at_; fail("bad escape");
        }
    }

    // One well-formed UTF-8 sequence of two or more bytes, copied.
    void utf8(std::string& out) {
        int lead = peek();
        // C0 and C1 could only begin overlong forms, and leads above F4 would pass 0x10FFFF.
        int length = lead >= 0xC2 && lead <= 0xDF   ? 2
                     : lead >= 0xE0 && lead <= 0xEF ? 3
                     : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                    : 0;
        if (length == 0) fail("not UTF-8");
        // Some leads narrow the second byte: E0 and F0 to shut out overlong forms, ED to shut out
        // surrogates, F4 to stay within 0x10FFFF.
        int low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        int high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        for (int i = 1; i < length; ++i) {
            // A sequence cut off by the end of the text yields -1, which is below either lower
            // bound. The cursor has not moved yet, so the error names the lead byte.
            int c = at_ + i < s_.size() ? static_cast<unsigned char>(s_[at_ + i]) : -1;
            if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) fail("not UTF-8");
        }
        out.append(s_, at_, static_cast<size_t>(length));
        at_ += static_cast<size_t>(length);
    }

    std::string string() {
        ++at_;
        std::string out;
        while (true) {
            int c = peek();
            if (c < 0) fail("unterminated string");
            if (c == '"') {
                ++at_;
                return out;
            }
            if (c < 0x20) fail("raw control character in a string");
            if (c == '\\') {
                escape(out);
            } else if (c < 0x80) {
                out += static_cast<char>(c);
                ++at_;
            } else {
                utf8(out);
            }
        }
    }

    const std::string& s_;
    size_t at_ = 0;
};

}  // namespace

// The tree holds its own copies of the strings, so it may outlive both the reader and the text.
Value parse(const std::string& text) { return Reader(text).document(); }

}  // namespace strict_json
