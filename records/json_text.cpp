/*
 * Turns a JSON value into text by walking it recursively and appending to one string that is
 * passed down. layOut spreads containers over several lines, but hands an object without nested
 * containers to layOutOnOneLine. Both leave scalars to scalarText, and keys reach it through
 * jsonString, so the two layouts write them alike.
 */
#include "records/json_text.h"

#include <cstdio>

namespace {

std::string scalarText(const Json& value) {
    if (value.is_number_float()) {
        char text[40];
        snprintf(text, sizeof text, "%.3f", value.get<double>());
        return text;
    }
    // The replace handler matters here: the library's default one throws on ill-formed UTF-8.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Everything on one line, items and members separated by ", ".
void layOutOnOneLine(const Json& value, std::string& out) {
    if (!value.is_structured()) {
        out += scalarText(value);
        return;
    }
    bool object = value.is_object();
    out += object ? "{" : "[";
    const char* separator = "";
    for (const auto& member : value.items()) {
        out += separator;
        if (object) out += jsonString(member.key()) + ": ";
        layOutOnOneLine(member.value(), out);
        separator = ", ";
    }
    out += object ? "}" : "]";
}

bool holdsOnlyPlainValues(const Json& object) {
    for (const Json& member : object)
        if (member.is_structured()) return false;
    return true;
}

void layOut(const Json& value, const std::string& indent, std::string& out) {
    if (!value.is_structured()) {
        out += scalarText(value);
        return;
    }
    bool object = value.is_object();
    // Must come before the next test, which an empty object would pass too; an empty array would
    // otherwise open over two lines.
    if (value.empty()) {
        out += object ? "{}" : "[]";
        return;
    }
    if (object && holdsOnlyPlainValues(value)) {
        layOutOnOneLine(value, out);
        return;
    }
    std::string inner = indent + "  ";
    out += object ? "{\n" : "[\n";
    // Counts down to 0 at the last member, which gets no comma: with two members, 1 is left after
    // the first (comma), then 0 (none).
    size_t left = value.size();
    for (const auto& member : value.items()) {
        out += inner;
        if (object) out += jsonString(member.key()) + ": ";
        layOut(member.value(), inner, out);
        out += --left > 0 ? ",\n" : "\n";
    }
    out += indent + (object ? "}" : "]");
}

}  // namespace

std::string jsonString(const std::string& bytes) { return scalarText(Json(bytes)); }

std::string jsonLayout(const Json& value) {
    std::string out;
    layOut(value, "", out);
    return out + "\n";
}

std::string jsonLine(const Json& value) {
    std::string out;
    layOutOnOneLine(value, out);
    return out;
}
