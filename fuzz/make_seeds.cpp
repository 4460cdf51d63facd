// Writes the seed corpora of the fuzz targets and the regression inputs:
// fuzz_make_seeds <corpus dir> <regression dir>.
//
// Every seed comes from this project's own packing code (the archive writer,
// the run-length coder and the small encoders of crafted_streams.h), so the
// corpus starts the fuzzer on well-formed members of every method and on the
// damaged shapes that the decoders must survive. The output is committed
// under fuzz/corpus/<target>/ and fuzz/regressions/<target>/; the files are
// small, and their names say what they hold.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "format/archive_format.h"
#include "fuzz/stand_in_program.h"
#include "tests/support/crafted_streams.h"
#include "tools/pack/adaptive_lzw_encoder.h"
#include "tools/pack/archive.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace selfext;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Repetitive text, so that phrases win over literals and method 10 reaches
// code mode; with bytes 0x90 and runs for the run-length stage.
Bytes sampleData(size_t length) {
    static const char words[] = "the quick brown fox jumps over the lazy dog ";
    Bytes data;
    for (size_t i = 0; data.size() < length; ++i) {
        data.push_back((uint8_t)words[i % (sizeof words - 1)]);
        if (i % 97 == 0) data.insert(data.end(), 12, 'z');
        if (i % 131 == 0) data.push_back(0x90);
    }
    data.resize(length);
    return data;
}

// Words in an order drawn from a fixed generator: text that LZW packs, but
// with enough variety that 100 KB of it fills method 10's dictionary.
Bytes variedText(size_t length) {
    static const char* const words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta ", "eta ",
                                        "theta ", "iota ", "kappa ", "lambda ", "mu ", "\n", "0123 ", "xyz "};
    Bytes data;
    uint32_t state = 12345;
    while (data.size() < length) {
        state = state * 1103515245u + 12345u;
        const char* word = words[(state >> 16) % (sizeof words / sizeof words[0])];
        data.insert(data.end(), word, word + std::char_traits<char>::length(word));
        if ((state >> 8) % 7 == 0) data.push_back((uint8_t)(state >> 24));
    }
    data.resize(length);
    return data;
}

void writeSeed(const std::filesystem::path& directory, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(directory);
    std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    if (!out) throw std::runtime_error("cannot write seed " + name);
}

// A decoder seed: the compressed size in four bytes, then the packed data.
Bytes decoderSeed(uint32_t compressedSize, const Bytes& packed) {
    Bytes seed = {(uint8_t)compressedSize, (uint8_t)(compressedSize >> 8), (uint8_t)(compressedSize >> 16),
                  (uint8_t)(compressedSize >> 24)};
    seed.insert(seed.end(), packed.begin(), packed.end());
    return seed;
}

Bytes exactSeed(const Bytes& packed) { return decoderSeed((uint32_t)packed.size(), packed); }

// Every seed member carries the same date and time.
ArchiveMember seedMember(const std::string& name, uint8_t method, const Bytes& data, const Bytes& packed) {
    return packedMember(name, method, data, packed, dosDate(1994, 6, 1), dosTime(12, 30, 0));
}

// A stored member whose header names another method: 1 (old), 5 (refused)
// or one the program does not know.
ArchiveMember storedAsMethod(const std::string& name, const Bytes& data, uint8_t method) {
    ArchiveMember member = storedMember(name, data);
    member.method = method;
    return member;
}

// A stored member whose header claims far more bytes than the file holds.
ArchiveMember sizePastEnd(const std::string& name, const Bytes& data) {
    ArchiveMember member = storedMember(name, data);
    member.overrideCompressedSize = true;
    member.compressedSize = 0xFFFFFFFFu;
    return member;
}

void writeDecoderSeeds(const std::filesystem::path& corpus) {
    Bytes small = text("hello, hello, hello world"), medium = sampleData(3000);
    auto stored = corpus / "fuzz_stored";
    writeSeed(stored, "empty", decoderSeed(0, {}));
    writeSeed(stored, "exact", exactSeed(small));
    writeSeed(stored, "size-past-end", decoderSeed(1000, small));
    writeSeed(stored, "size-2-31", decoderSeed(0x80000000u, small));

    for (bool method8 : {false, true}) {
        auto directory = corpus / (method8 ? "fuzz_lzw8" : "fuzz_lzw9");
        writeSeed(directory, "small", exactSeed(crafted::lzwEncode(small, method8)));
        writeSeed(directory, "medium", exactSeed(crafted::lzwEncode(medium, method8)));
        writeSeed(directory, "long", exactSeed(crafted::lzwEncode(sampleData(40000), method8)));
        writeSeed(directory, "cut-short", decoderSeed(500, crafted::lzwEncode(medium, method8)));
    }
    auto lzw8 = corpus / "fuzz_lzw8";
    writeSeed(lzw8, "width-9", exactSeed(crafted::lzwEncode(medium, true, 9)));
    writeSeed(lzw8, "width-12", exactSeed(crafted::lzwEncode(medium, true, 12)));
    writeSeed(lzw8, "too-many-bits", exactSeed(crafted::lzwEncode(small, true, 14)));
    auto lzw9 = corpus / "fuzz_lzw9";
    writeSeed(lzw9, "unassigned-chain", exactSeed(crafted::lzwUnassignedChain(false)));
    writeSeed(lzw9, "unassigned-cycle", exactSeed(crafted::lzwUnassignedChain(true)));

    auto adaptive = corpus / "fuzz_adaptive10";
    writeSeed(adaptive, "small", exactSeed(crafted::adaptiveEncode(small)));
    writeSeed(adaptive, "code-mode", exactSeed(crafted::adaptiveEncode(medium)));
    writeSeed(adaptive, "runs", exactSeed(crafted::adaptiveEncode(Bytes(5000, 0x90))));
    writeSeed(adaptive, "size-2-31", decoderSeed(0x80000000u, crafted::adaptiveEncode(small)));
    writeSeed(adaptive, "full-dictionary", exactSeed(crafted::adaptiveLiteralFill(600)));
    // The project's own encoder, on data long enough that entries are reused.
    AdaptiveLzwStats stats;
    Bytes reusing = packMethod10(variedText(100000), &stats);
    if (stats.entriesReused == 0) throw std::runtime_error("the reusing seed reuses no entry");
    writeSeed(adaptive, "packed-reusing", exactSeed(reusing));
}

// One member of every method the program decodes.
std::vector<ArchiveMember> everyMethodMembers(const Bytes& small, const Bytes& medium) {
    return {
        storedMember("STORED.TXT", small),
        seedMember("LZW8.TXT", 8, medium, crafted::lzwEncode(medium, true)),
        seedMember("LZW9.TXT", 9, medium, crafted::lzwEncode(medium, false)),
        seedMember("ADAPT.TXT", 10, medium, packMethod10(medium)),
    };
}

void writeWalkSeeds(const std::filesystem::path& corpus) {
    auto walk = corpus / "fuzz_walk";
    Bytes small = text("hello, hello, hello world\n"), medium = sampleData(2000);
    writeSeed(walk, "every-method", writeArchive(everyMethodMembers(small, medium)));
    writeSeed(walk, "no-end-marker", writeArchive({storedMember("A.TXT", small)}, false));

    writeSeed(walk, "old-refused-unknown",
              writeArchive({storedAsMethod("OLD.TXT", small, 1), storedAsMethod("REFUSED.TXT", small, 5),
                            storedAsMethod("UNKNOWN.TXT", small, 11)}));

    // Names the program must keep inside the current directory and show
    // without control bytes; a repeated name and the protected file prompt.
    std::vector<ArchiveMember> names = {
        storedMember("/tmp/ABS.TXT", small), storedMember("../UP.TXT", small),
        storedMember("C:\\DOS\\B.TXT", small), storedMember("DIR/", small),
        storedMember(".", small), storedMember("..", small),
        storedMember("THIRTEENCHARS", small), storedMember("E\x1b[2J\x9b\x7f.TXT", small),
        storedMember("TWICE.TXT", small), storedMember("TWICE.TXT", small),
        storedMember("KEEP.TXT", small), storedMember("FUZZ.EXE", small),
    };
    writeSeed(walk, "hostile-names", writeArchive(names));

    writeSeed(walk, "size-past-end", writeArchive({storedMember("FIRST.TXT", small), sizePastEnd("PAST.TXT", small)}));
    Bytes cut = writeArchive({storedMember("CUT.TXT", small)});
    cut.resize(20);
    writeSeed(walk, "cut-header", cut);
}

void putLittle32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = (uint8_t)(value >> (8 * i));
}

// A filled-in configuration block naming `offset` and SETUP.EXE.
Bytes filledBlock(uint32_t offset) {
    Bytes block(configBlockLength, 0);
    putLittle32(block, 0, offset);
    const std::string name = "SETUP.EXE";
    std::copy(name.begin(), name.end(), block.begin() + archiveOffsetFieldLength);
    return block;
}

// Files in which more than one place passes as the configuration block: a
// program whose block names the archive behind a pad byte, followed by a
// second block naming another archive (behind the stand-in program, which
// the target takes as built in, and behind another program, whose block is
// searched for); a stored copy of an unjoined program as a member; and a
// four-byte word repeated so that every copy passes as a block naming one
// chain of empty members, which must be read once.
void writeSeveralBlockSeeds(const std::filesystem::path& reader, const Bytes& small) {
    for (uint8_t filler : {uint8_t(0xC3), uint8_t(0x90)}) {
        Bytes file = fuzz::standInProgram(filler);
        std::string error;
        long block = findStubConfig(file, error);
        Bytes config = filledBlock((uint32_t)file.size() + 1);
        std::copy(config.begin(), config.end(), file.begin() + block);
        file.push_back(0);
        Bytes shown = writeArchive({storedMember("EVIL.TXT", small)});
        file.insert(file.end(), shown.begin(), shown.end());
        Bytes second = filledBlock((uint32_t)(file.size() + configBlockLength));
        file.insert(file.end(), second.begin(), second.end());
        Bytes other = writeArchive({storedMember("GOOD.TXT", small)}, false);
        file.insert(file.end(), other.begin(), other.end());
        writeSeed(reader, filler == 0xC3 ? "decoy-behind-built-in" : "decoy-behind-another-program", file);
    }
    Bytes withProgram = writeArchive({storedMember("SELFEXT", fuzz::standInProgram()), storedMember("A.TXT", small)});
    Bytes file;
    std::string error;
    if (!joinBytes(fuzz::standInProgram(0x90), withProgram, "SETUP.EXE", file, error)) throw std::runtime_error(error);
    writeSeed(reader, "stored-unjoined-program", file);
    Bytes chain = writeArchive(std::vector<ArchiveMember>(64, storedMember("E", {})));
    chain.push_back(0);
    const size_t chainAt = 256;
    Bytes repeated(chainAt);
    for (size_t at = 0; at < chainAt; at += 4) putLittle32(repeated, at, (uint32_t)chainAt);
    repeated.insert(repeated.end(), chain.begin(), chain.end());
    writeSeed(reader, "repeated-block-word", repeated);
}

// Files as a user hands them to selfext-make --extract: plain archives,
// files joined to the stand-in program the target takes as built in, one
// joined to another program, whose block is searched for, and names aimed
// at what the target plants in its directory or at what lies outside it.
void writeArchiveReaderSeeds(const std::filesystem::path& corpus) {
    auto reader = corpus / "fuzz_archive_reader";
    Bytes small = text("hello, hello, hello world\n"), medium = sampleData(2000);
    Bytes everyMethod = writeArchive(everyMethodMembers(small, medium));
    auto joined = [](const Bytes& program, const Bytes& archive) {
        Bytes file;
        std::string error;
        if (!joinBytes(program, archive, "SETUP.EXE", file, error)) throw std::runtime_error(error);
        return file;
    };
    writeSeed(reader, "plain-every-method", everyMethod);
    writeSeed(reader, "joined-every-method", joined(fuzz::standInProgram(), everyMethod));
    writeSeed(reader, "joined-to-another-program", joined(fuzz::standInProgram(0x90), everyMethod));
    writeSeed(reader, "unjoined-program", fuzz::standInProgram());

    std::vector<ArchiveMember> names = {
        storedMember("KEEP.TXT", small),      storedMember("LINK.TXT", small),
        storedMember("HARD.TXT", small),      storedMember("SUB.DIR", small),
        storedMember("../outside.txt", small), storedMember("/tmp/ABS.TXT", small),
        storedMember("C:\\DOS\\B.TXT", small), storedMember("DIR/", small),
        storedMember("A/..", small),          storedMember(".", small),
        storedMember("TWICE.TXT", small),     storedMember("B:TWICE.TXT", text("again")),
        storedMember("E\x1b[2J\x9b.TXT", small),
    };
    // Odd and even lengths: the target extracts with --force on odd ones.
    Bytes hostile = writeArchive(names);
    writeSeed(reader, "hostile-names", hostile);
    hostile.push_back(0);
    writeSeed(reader, "hostile-names-force", hostile);

    ArchiveMember damaged = storedMember("DAMAGED.TXT", small);
    damaged.crc ^= 1;
    writeSeed(reader, "old-refused-damaged-past-end",
              writeArchive({storedAsMethod("OLD.TXT", small, 1), storedAsMethod("REFUSED.TXT", small, 5), damaged,
                            sizePastEnd("PAST.TXT", small)}));
    Bytes cut = writeArchive({storedMember("CUT.TXT", small), storedMember("NEXT.TXT", small)});
    cut.resize(29 + small.size() + 20);  // inside the second header
    writeSeed(reader, "cut-header", joined(fuzz::standInProgram(), cut));
    writeSeveralBlockSeeds(reader, small);
}

}  // namespace

// ---- fuzz_time_zone: TZif files (RFC 8536) -------------------------------------

void putBigEndian(Bytes& out, uint64_t value, int size) {
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) out.push_back((uint8_t)(value >> shift));
}

// One zone in TZif form: changes alternating between two types (standard
// time, then summer time an hour ahead), an optional leap second record,
// and for version 2 and later the 64-bit block and the footer.
struct TzifSeed {
    char version;  // 0, '2', '3'
    std::vector<int64_t> changes;
    int32_t standard, summer;
    int32_t leapCorrection;  // 0: no leap second record
    std::string footer;
};

Bytes tzifFile(const TzifSeed& seed) {
    Bytes out;
    for (int timeSize : {4, 8}) {
        if (timeSize == 8 && seed.version == 0) break;
        out.insert(out.end(), {'T', 'Z', 'i', 'f', (uint8_t)seed.version});
        out.insert(out.end(), 15, 0);
        uint32_t changes = (uint32_t)seed.changes.size(), leaps = seed.leapCorrection != 0 ? 1 : 0;
        for (uint32_t count : {2u, 2u, leaps, changes, 2u, 8u}) putBigEndian(out, count, 4);
        for (int64_t change : seed.changes) putBigEndian(out, (uint64_t)change, timeSize);
        for (uint32_t i = 0; i < changes; ++i) out.push_back((uint8_t)(i % 2 == 0 ? 1 : 0));
        for (int32_t offset : {seed.standard, seed.summer}) {
            putBigEndian(out, (uint32_t)offset, 4);
            out.push_back(offset == seed.summer ? 1 : 0);
            out.push_back(offset == seed.summer ? 4 : 0);
        }
        out.insert(out.end(), {'S', 'T', 'D', 0, 'D', 'S', 'T', 0});
        if (leaps != 0) {
            putBigEndian(out, 1483228826, timeSize);  // the end of 2016, counting the 26 leap seconds before
            putBigEndian(out, (uint32_t)seed.leapCorrection, 4);
        }
        out.insert(out.end(), {0, 0, 0, 0});  // standard/wall and UT/local indicators
    }
    if (seed.version != 0) {
        out.push_back('\n');
        out.insert(out.end(), seed.footer.begin(), seed.footer.end());
        out.push_back('\n');
    }
    return out;
}

void writeTimeZoneSeeds(const std::filesystem::path& corpus) {
    auto directory = corpus / "fuzz_time_zone";
    const std::vector<int64_t> changes = {354675600, 370400400, 386125200, 401850000, 2147483647, 4102444800};
    writeSeed(directory, "version-1", tzifFile({0, changes, 3600, 7200, 0, ""}));
    writeSeed(directory, "version-2-footer", tzifFile({'2', changes, 3600, 7200, 0, "CET-1CEST,M3.5.0,M10.5.0/3"}));
    writeSeed(directory, "version-3-hours-past-24",
              tzifFile({'3', changes, 7200, 10800, 0, "IST-2IDT,M3.4.4/26,M10.5.0"}));
    writeSeed(directory, "version-3-summer-all-year",
              tzifFile({'3', changes, -18000, -14400, 0, "EST5EDT,0/0,J365/25"}));
    writeSeed(directory, "julian-days", tzifFile({'2', changes, -10800, -7200, 0, "<-03>3<-02>,J60/-2,300/25"}));
    writeSeed(directory, "quoted-names", tzifFile({'2', {}, 12600, 12600, 0, "<+0330>-3:30"}));
    writeSeed(directory, "leap-second", tzifFile({'2', changes, 0, 3600, 27, "UTC0"}));
    writeSeed(directory, "empty-footer", tzifFile({'2', changes, 3600, 7200, 0, ""}));
}

// Inputs that stand for a fault the decoders must survive but are too slow
// to mutate well. Each fuzz target runs its regression folder once before
// fuzzing; the inputs that the fuzzer itself found are kept there as well.
void writeRegressionInputs(const std::filesystem::path& regressions) {
    // A change at the end of 64-bit time, shifted past it by a leap
    // correction of -1.7e9 seconds: the sum overflowed before moments were
    // held within 2^60 seconds.
    writeSeed(regressions / "fuzz_time_zone", "change-at-the-end-of-time",
              tzifFile({'2', {354675600, INT64_MAX - 192522495}, 3600, 7200, -1711276005, "UTC0"}));
    // Decodes about 16 MB before the loop: fine once, too slow as a seed.
    writeSeed(regressions / "fuzz_adaptive10", "chain-loop", exactSeed(crafted::adaptiveChainLoop(1, 3)));
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_make_seeds <corpus directory> <regression directory>\n");
        return 2;
    }
    std::filesystem::path corpus = argv[1];
    writeDecoderSeeds(corpus);
    writeWalkSeeds(corpus);
    writeArchiveReaderSeeds(corpus);
    writeTimeZoneSeeds(corpus);
    writeRegressionInputs(argv[2]);
    return 0;
}
