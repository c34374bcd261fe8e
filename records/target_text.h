// The kinds of records target, told apart by the text that names one.
#pragma once

#include <string>

enum class TargetKind { JsonLines, Sqlite, Postgresql };

struct TargetText {
    TargetKind kind = TargetKind::JsonLines;
    std::string rest;  // the path, or libpq's words or URI
};

TargetText parseTargetText(const std::string& text);
