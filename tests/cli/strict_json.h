// A strict JSON reader for checking the run report: it accepts exactly RFC 8259 (one
// value, UTF-8, no trailing commas, no raw control characters in strings, no lone
// surrogates, no leading zeros) and also refuses duplicate keys, so a report that some
// lenient parser would take still fails here.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace strict_json {

struct Value {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    bool integer = false;  // written without fraction or exponent
    std::string text;      // a string's UTF-8 bytes
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;  // in document order

    bool isNull() const { return type == Type::Null; }
    bool isString() const { return type == Type::String; }
    bool isNumber() const { return type == Type::Number; }
    bool isArray() const { return type == Type::Array; }
    bool isObject() const { return type == Type::Object; }
    // The member `key`; throws std::out_of_range when there is none.
    const Value& operator[](const std::string& key) const;
    const Value& operator[](size_t index) const { return items.at(index); }
};

// Throws std::runtime_error, naming the byte offset, for anything but one JSON value
// (whitespace around it allowed).
Value parse(const std::string& text);

}  // namespace strict_json
