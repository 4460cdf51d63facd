// The console lines of a run, spelled out byte for byte as the end-to-end
// tests expect them: every line end is CR LF, the empty bar is five dots and
// five backspaces.
#pragma once
#include <string>

namespace selfext::test {

inline const std::string consoleLineEnd = "\r\n";
inline const std::string emptyBar = ".....\b\b\b\b\b";
inline const std::string finishedText = "finished.";
inline const std::string crcMismatch = "CRC mismatch, file damaged.";

inline std::string bannerLine(const std::string& ownName = "SETUP.EXE") {
    return "Extracting files from " + ownName + consoleLineEnd;
}

inline std::string memberLine(const std::string& name, const std::string& verdict = finishedText) {
    return "Extracting " + name + " - " + emptyBar + verdict + consoleLineEnd;
}

// The overwrite question, the echoed key and the line end behind it.
inline std::string promptLine(const std::string& name, const std::string& echo) {
    return name + " exists.  Overwrite it? " + echo + consoleLineEnd;
}

// What a fatal exit adds: a line feed, the message, a line feed.
inline std::string fatalText(const std::string& message) { return consoleLineEnd + message + consoleLineEnd; }

}  // namespace selfext::test
