// A fresh settings folder for one test, on every system: VENTRIK_HOME names it while the
// test runs, and files written into its ports/ folder name ports as a user's would.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/platform/temp_folder.h"

#ifdef _WIN32
inline void setVentrikHome(const std::string& path) { _putenv_s("VENTRIK_HOME", path.c_str()); }
#else
inline void setVentrikHome(const std::string& path) {
    if (path.empty())
        unsetenv("VENTRIK_HOME");
    else
        setenv("VENTRIK_HOME", path.c_str(), 1);
}
#endif

class TempHome : public TempFolder {
public:
    TempHome() { setVentrikHome(path()); }
    ~TempHome() { setVentrikHome(""); }

    // ports/comN holding `text`.
    void writePortFile(int n, const std::string& text) const {
        std::filesystem::path folder = std::filesystem::u8path(this->folder("ports"));
        std::ofstream(folder / ("com" + std::to_string(n)), std::ios::binary) << text;
    }
};

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
