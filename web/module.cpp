// The web page's module: selfext-make's archive reader, checks and
// extraction, built to WebAssembly and driven by the page's worker over one
// file held in memory. Every answer is the tool's own: the same search for
// the archive, the same member walk and verdicts, the same messages, and
// the same names for extracted files. Each call gives a JSON text that
// stays valid until the next call.
//
// The page reads the file into the buffer that moduleFileBuffer hands out,
// then calls moduleOpen once and moduleCheck and moduleExtract per member,
// one member at a time, so that no more than one member's decoded bytes are
// held at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/make/archive_reader.h"
#include "tools/make/display_width.h"
#include "tools/make/embedded_program.h"
#include "tools/make/listing_text.h"
#include "tools/make/member_check.h"
#include "tools/make/member_extract.h"
#include "tools/pack/memory_file.h"

using namespace selfext;

namespace {

// Where an extraction puts its files, for the page to read them back.
const char extractDirectory[] = "/extract";
// The in-memory file a check decodes into (/tmp/NAME, tools/pack/memory_file.cpp).
const char checkOutputName[] = "selfext-unpacked";

std::vector<uint8_t> file;
ReadArchive archive;
std::string answer;

// `text` as a JSON string. Bytes of 0x80 and above go as they are: the page
// reads the answer as UTF-8.
std::string quoted(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string field(const char* name, const std::string& value) { return quoted(name) + ":" + quoted(value); }
std::string field(const char* name, uint64_t value) { return quoted(name) + ":" + std::to_string(value); }
std::string flag(const char* name, bool value) { return quoted(name) + ":" + (value ? "true" : "false"); }

std::string crcText(uint16_t crc) {
    char text[5];
    std::snprintf(text, sizeof text, "%04X", crc);
    return text;
}

// One row of --list, and the message --list gives when it is cut short.
std::string memberJson(const ReadMember& member) {
    std::string json = "{" + field("name", printableName(member.name)) + "," + field("method", member.method) + "," +
                       field("packed", member.compressedSize) + "," + field("size", member.unpackedSize) + "," +
                       field("ratio", ratioText(member.compressedSize, member.unpackedSize)) + "," +
                       field("stamp", formatDosStamp(member.date, member.time)) + "," +
                       field("date", member.date) + "," + field("time", member.time) + "," +
                       field("crc", crcText(member.crc)) + "," + flag("truncated", member.truncated);
    if (member.truncated)
        json += "," + field("damage", "member " + printableName(member.name) +
                                          " is cut short: its data runs past the end of the file");
    return json + "}";
}

const char* give(const std::string& json) {
    answer = json;
    return answer.c_str();
}

const char* outcomeName(ExtractOutcome outcome) {
    switch (outcome) {
    case ExtractOutcome::extracted: return "extracted";
    case ExtractOutcome::damaged: return "damaged";
    case ExtractOutcome::refused: return "refused";
    case ExtractOutcome::kept: return "kept";
    case ExtractOutcome::failed: break;
    }
    return "failed";
}

}  // namespace

extern "C" {

// The error number by which a write past the page's limit on a member's
// decoded size fails: a file-size limit's, which ends the member as it
// does in the tool ("not checked" for a check, "cannot write the file" for
// an extraction).
[[gnu::used]] int moduleTooLargeErrno() { return EFBIG; }

// Room for a file of `size` bytes, which the page fills before moduleOpen;
// null when the memory cannot be had. The module is built without
// exceptions, so a vector that cannot grow would end it: the room is tried
// with malloc first, which gives null instead where memory may grow.
[[gnu::used]] uint8_t* moduleFileBuffer(uint32_t size) {
    archive = ReadArchive{};
    file.clear();
    file.shrink_to_fit();
    void* room = std::malloc(size == 0 ? 1 : size);
    if (room == nullptr) return nullptr;
    std::free(room);
    file.resize(size);
    return file.data();
}

// The archive in the file: {"error"} for a file that holds none, else its
// offset, its members as --list shows them, the totals and the damage to
// its headers.
[[gnu::used]] const char* moduleOpen() {
    ArchiveLocation location;
    std::string error;
    archive = ReadArchive{};
    if (!locateArchive(inMemory(file), builtInPrograms(), noOffset, location, error))
        return give("{" + field("error", error) + "}");
    archive = readArchive(inMemory(file), location.archiveOffset);
    std::string members;
    uint64_t packed = 0, unpacked = 0;
    for (const ReadMember& member : archive.members) {
        members += (members.empty() ? "" : ",") + memberJson(member);
        packed += member.compressedSize;
        unpacked += member.unpackedSize;
    }
    size_t count = archive.members.size();
    return give("{" + field("offset", archive.archiveOffset) + "," + field("damage", archive.damage) + "," +
                "\"members\":[" + members + "]," +
                field("count", std::to_string(count) + (count == 1 ? " member" : " members")) + "," +
                field("packed", packed) + "," + field("size", unpacked) + "," +
                field("ratio", ratioText(packed, unpacked)) + "}");
}

// Decodes member `index` in memory as --test does: {"good", "notChecked",
// "verdict"}, or {"error"} when the decoding could not be set up. The
// decoded bytes go to an in-memory file that the worker keeps empty (it
// only counts them), as the tool's pipe only counts them.
[[gnu::used]] const char* moduleCheck(uint32_t index) {
    static int checkOutput = -1;
    if (index >= archive.members.size()) return give("{" + field("error", "no such member") + "}");
    const ReadMember& member = archive.members[index];
    MemoryDecoder decoder;
    MemberCheck check;
    std::string error;
    if (checkOutput < 0) checkOutput = createMemoryFile(checkOutputName, nullptr, 0);
    if (checkOutput < 0 || !refillMemoryFile(checkOutput, nullptr, 0))
        return give("{" + field("error", std::string("cannot create an in-memory file: ") + std::strerror(errno)) + "}");
    if (!startDecoding(decoder, error) || !decodeMemberInto(decoder, inMemory(file), member, checkOutput, check, error))
        return give("{" + field("error", error) + "}");
    return give("{" + flag("good", check.good) + "," + flag("notChecked", notChecked(check)) + "," +
                field("verdict", verdictOf(member, check)) + "}");
}

// Extracts member `index` into the extraction directory as --extract does
// (a name that already stands there is kept): {"outcome", "shownName" (the
// file's name as the tool shows it, and as the Windows program names the
// file: the name for a download), "problem"}, or {"error"} when the
// decoding could not be set up.
[[gnu::used]] const char* moduleExtract(uint32_t index) {
    if (index >= archive.members.size()) return give("{" + field("error", "no such member") + "}");
    mkdir(extractDirectory, 0700);
    int directory = ::open(extractDirectory, O_RDONLY | O_DIRECTORY);
    ReadArchive one = archive;
    one.members.assign(1, archive.members[index]);
    ExtractedMember result;
    ExtractEvents events;
    events.finished = [&](size_t, const ExtractedMember& finished) { result = finished; };
    std::string error;
    bool ready = directory >= 0 && extractMembers(inMemory(file), one, directory, false, FileIdentity{}, events, error);
    if (directory >= 0) ::close(directory);
    if (!ready) return give("{" + field("error", directory < 0 ? "cannot open the extraction directory" : error) + "}");
    return give("{" + field("outcome", outcomeName(result.outcome)) + "," +
                field("shownName", printableName(result.fileName)) + "," + field("problem", result.problem) + "}");
}

}  // extern "C"
