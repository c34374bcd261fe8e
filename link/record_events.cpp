/*
 * Turns a session's calls into event lines for a sink. Log text is gathered until a line is
 * complete and progress is thinned out, while the other events go straight through emit, which
 * does nothing without a sink. stage must come before image, because the image event carries the
 * last stage's name.
 */
#include "link/record_events.h"

#include <cmath>
#include <cstdio>

#include "platform/runtime.h"
#include "records/port_record.h"
#include "records/sha256.h"

namespace {

std::string number(double value, const char* format) {
    char text[40];
    snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

RecordEvents::RecordEvents(EventSink sink) : sink_(std::move(sink)), started_(Timer()) {}

void RecordEvents::emit(const std::vector<std::string>& fields) {
    if (sink_) sink_(eventLine(fields));
}

// The record keeps the log line by line, each stamped when its line end went out.
void RecordEvents::logText(const std::string& text) {
    if (!sink_) return;
    partialLine_ += text;
    size_t end;
    // One call may hold several lines or part of one: "ab\r\ncd" emits "ab" and keeps "cd" for the
    // next call.
    while ((end = partialLine_.find('\n')) != std::string::npos) {
        std::string line = partialLine_.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        emit({"log", number(Timer() - started_, "%.3f"), line});
        partialLine_.erase(0, end + 1);
    }
}

void RecordEvents::stage(const char* name) {
    stage_ = name;
    emit({"stage", name});
}

void RecordEvents::progress(double percentage) {
    // Written as a negation so that NaN is dropped too.
    if (!(percentage >= 0.0 && percentage <= 100.0)) return;
    // A fast line acknowledges hundreds of records a second; a display needs a few.
    if (std::fabs(percentage - lastProgress_) >= 0.5 || (percentage == 100.0 && lastProgress_ != 100.0)) {
        lastProgress_ = percentage;
        emit({"progress", number(percentage, "%.1f")});
    }
}

void RecordEvents::bootloader(const char* version) { emit({"bootloader", version}); }

void RecordEvents::image(const ImageSummary& s) {
    if (!sink_) return;
    emit({"image", stage_, s.path, std::to_string(s.fileSize), std::to_string(s.lowestAddress),
          std::to_string(s.highestAddress), std::to_string(s.sentBytes), std::to_string(s.recordLines),
          sha256Hex(s.bytes, s.sentBytes), s.format});
}

void RecordEvents::acknowledged(uint32_t lines) { emit({"acknowledged", std::to_string(lines)}); }

void RecordEvents::finish(const char* outcomeName, int exitStatus) {
    // The added line end pushes the open line out through logText, ahead of the outcome.
    if (!partialLine_.empty()) logText("\n");
    emit({"outcome", outcomeName, std::to_string(exitStatus)});
}
