// fuzz-link: ventrik_settings
//
// Feeds arbitrary bytes to the INI reader as a settings file, reads the twelve settings
// the way start-up does and writes the document back. A second document checks that any
// text put as a string value reads back byte for byte after a write.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/ini_document.h"

namespace {

const char kSection[] = "basic_configuration";
const char* const kIntegerKeys[] = {"selectedComPort",          "flagRS485",         "selectedBaudrate",
                                    "flagNonStandardBaudrates", "milliseconds",      "flagPreStringIsAscii",
                                    "flagPreStringIsHex",       "flagSendPreString", "flagLockElements"};
const char* const kTextKeys[] = {"pathToFlashHexfile", "pathToEepromHexfile", "preString"};

// An empty first byte means no folder has been made yet; workFolder() tests for that, and the exit
// handler reads the final name from here.
char folderPath[64];

// Runs at exit. The files go first because remove() deletes a directory only when it is empty.
void removeWorkFolder() {
    std::string folder = folderPath;
    remove((folder + "/in.ini").c_str());
    remove((folder + "/out.ini").c_str());
    remove(folder.c_str());
}

// The first call makes the folder and later inputs reuse it, so the exit handler is registered
// once. mkdtemp replaces the XXXXXX in place, which leaves the real name in folderPath.
std::string workFolder() {
    if (folderPath[0] == '\0') {
        strcpy(folderPath, "/dev/shm/ini_fuzz-XXXXXX");  // tmpfs: fsync costs nothing
        if (mkdtemp(folderPath) == nullptr) {
            strcpy(folderPath, "/tmp/ini_fuzz-XXXXXX");
            if (mkdtemp(folderPath) == nullptr) abort();
        }
        atexit(removeWorkFolder);
    }
    return folderPath;
}

void writeInput(const std::string& path, const uint8_t* data, size_t size) {
    // "wb" truncates, so nothing of a longer earlier input stays behind a shorter one.
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, file) != size) abort();
    fclose(file);
}

void readSettingsAndWriteBack(const std::string& input, const std::string& output) {
    IniDocument* document = Ini_New(1);
    // Only a negative result aborts here, because arbitrary bytes need not be a well-formed
    // settings file; checkStringRoundTrip() demands exactly 0 for a file the writer produced.
    if (document == nullptr || Ini_ReadFromFile(document, input.c_str()) < 0) abort();
    for (const char* key : kIntegerKeys) {
        int value = 12345;
        int result = Ini_GetInt(document, kSection, key, &value);
        if (result != 1 && value != 12345) abort();  // a failed get must leave the target
    }
    for (const char* key : kTextKeys) {
        char* text = nullptr;
        int result = Ini_GetStringCopy(document, kSection, key, &text);
        // A text must come back exactly when the result is 1. After any other result the pointer
        // is still null, which free() accepts.
        if ((result == 1) != (text != nullptr)) abort();
        free(text);
    }
    Ini_PutInt(document, kSection, "selectedComPort", 3);
    if (Ini_WriteToFile(document, output.c_str()) != 0) abort();
    Ini_Dispose(document);
}

void checkStringRoundTrip(const uint8_t* data, size_t size, const std::string& output) {
    // The input has no terminator, so strnlen stops at the first zero byte or at size: the bytes
    // 'a', 0, 'b' give "a". An empty text must also read back with result 1.
    std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    IniDocument* document = Ini_New(1);
    if (Ini_PutString(document, kSection, "preString", text.c_str()) != 0) abort();
    if (Ini_WriteToFile(document, output.c_str()) != 0) abort();
    Ini_Dispose(document);

    // A fresh document ensures that the value comes from the file and not from memory.
    IniDocument* reloaded = Ini_New(1);
    if (Ini_ReadFromFile(reloaded, output.c_str()) != 0) abort();
    char* back = nullptr;
    if (Ini_GetStringCopy(reloaded, kSection, "preString", &back) != 1) abort();
    if (text != back) abort();
    free(back);
    Ini_Dispose(reloaded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string folder = workFolder();
    const std::string input = folder + "/in.ini";
    const std::string output = folder + "/out.ini";
    writeInput(input, data, size);
    readSettingsAndWriteBack(input, output);
    // One path can serve as both input and output because the read is finished before the write
    // begins.
    readSettingsAndWriteBack(output, output);  // what was written reads again
    checkStringRoundTrip(data, size, output);
    return 0;
}
