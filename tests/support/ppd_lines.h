// tests/support/ppd_lines.h - reading a PPD's choices as a CUPS queue would
// use them: the PostScript code of a choice, and an option's default.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace om::test {

// The code of a choice ("*ColorModel CMY/...: "code"" gives code).
inline std::string PpdCode(const std::string& ppd, const std::string& option, const std::string& choice) {
    std::ifstream in(ppd);
    std::string line;
    const std::string start = "*" + option + " " + choice + "/";
    while (std::getline(in, line)) {
        if (line.rfind(start, 0) != 0) continue;
        const std::size_t open = line.find('"'), close = line.rfind('"');
        if (open != std::string::npos && close > open) return line.substr(open + 1, close - open - 1);
    }
    ADD_FAILURE() << "no " << start << " in " << ppd;
    return "";
}

// An option's default choice ("*DefaultColorModel: CMYK" gives CMYK).
inline std::string PpdDefault(const std::string& ppd, const std::string& option) {
    std::ifstream in(ppd);
    std::string line;
    const std::string start = "*Default" + option + ": ";
    while (std::getline(in, line)) {
        if (line.rfind(start, 0) == 0) return line.substr(start.size());
    }
    ADD_FAILURE() << "no " << start << " in " << ppd;
    return "";
}

}  // namespace om::test
