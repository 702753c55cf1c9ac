// pellior as a process, on certificate files written by the tests in the
// line format of the solver.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/process.hpp"
#include "version.hpp"

namespace {

// ---- Certificate fixtures ------------------------------------------------

struct Block {
    // The defaults describe a consistent proved block: rank equals columns, nullity is 0 and the
    // determinant is not 0. A test can therefore spoil one field and know which rule it breaks.
    // The orbit and the three fingerprints start empty and must be filled, as empty fingerprints
    // are refused.
    std::string orbit;
    long long epsilon = 0;
    std::string proof = "full";
    // Separate from the proved flag of the case line: a block counts only when both are true.
    bool proved = true;
    long long columns = 6;
    long long rank = 6;
    long long nullity = 0;
    std::string pivot_hash;
    std::string matrix_hash;
    std::string echelon_hash;
    // Keeping the surplus instead of the row count lets a test change columns while rows stay
    // consistent. With 9 columns, 3 gives 12 rows, -1 gives 8 and -9 gives 0.
    long long extra_rows = 3;  // rows = columns + extra_rows
    // A full-rank block needs a determinant from 1 to prime - 1; 2 fits each modulus that these
    // tests expect to be accepted.
    long long det = 2;
    int pivot_labels = -1;  // --full-certificate: this many pivot-row labels; -1: no list
};

struct CaseLine {
    // The numbers are 64 bits wide so that a test can write values a 32-bit reader would wrap,
    // such as m = 2^32 + 3, which would come back as 3.
    long long m = 0;
    long long t = 0;
    long long d1 = 3;
    long long d2 = 3;
    long long prime = 5;
    bool proved = true;
    bool legacy = false;  // written without degrees and without matrix/echelon fingerprints
    std::vector<Block> blocks;
};

// Derives a repeatable stand-alone fingerprint from the seed with the xor-then-multiply step of
// FNV-1a; the unsigned product wraps at 64 bits. The form matters too: std::hex prints lower case
// without prefix or leading zeros, the only form the verifier accepts.
std::string hex_hash(const std::string& seed) {
    std::uint64_t h = 0x14650fb0739d0383ULL;
    // Reading the bytes as unsigned char keeps values above 127 from being sign-extended into the
    // upper bits of the hash.
    for (unsigned char c : seed) h = (h ^ c) * 0x100000001b3ULL;
    std::ostringstream s;
    s << std::hex << h;
    return s.str();
}

std::string rank_json(const Block& b, bool legacy) {
    std::ostringstream s;
    // Keys are written in the solver's order and without blanks. The field reader matches exact
    // bytes and the strict reading also checks the order, so reordering keys here breaks the
    // --strict tests.
    s << "{\"columns\":" << b.columns << ",\"rows\":" << b.columns + b.extra_rows << ",\"rank\":" << b.rank
      << ",\"nullity\":" << b.nullity << ",\"det_mod_p\":" << b.det << ",\"pivot_hash\":\"" << b.pivot_hash << "\"";
    if (!legacy) s << ",\"matrix_hash\":\"" << b.matrix_hash << "\",\"echelon_hash\":\"" << b.echelon_hash << "\"";
    s << ",\"seconds\":0.012345";
    // A count of -1 leaves the key out altogether, while 0 writes an empty list, which the
    // verifier judges as zero labels against the rank.
    if (b.pivot_labels >= 0) {
        s << ",\"pivot_rows\":[";
        // Each label contains commas of its own, for example "(0,0,1,1,3)", so only the commas
        // outside the quotes separate labels.
        for (int i = 0; i < b.pivot_labels; ++i) s << (i ? "," : "") << "\"(0,0," << i << ",1,3)\"";
        s << "]";
    }
    s << "}";
    return s.str();
}

std::string block_json(const Block& b, bool legacy) {
    // Strings go in without escaping, which lets a test place raw bytes in a label or a
    // fingerprint.
    std::ostringstream s;
    s << "{\"character_orbit\":\"" << b.orbit << "\",\"epsilon\":" << b.epsilon << ",\"proof\":\"" << b.proof
      << "\",\"proved\":" << (b.proved ? "true" : "false");
    // A full proof carries one rank_data object. Any other proof name gets the layered layout,
    // with the same numbers written for k=1 and k=0, so changing only the proof field of a Block
    // also changes the shape of its text.
    if (b.proof == "full")
        s << ",\"rank_data\":" << rank_json(b, legacy) << "}";
    else
        s << ",\"layers\":[{\"k\":1,\"rank_data\":" << rank_json(b, legacy)
          << "},{\"k\":0,\"rank_data\":" << rank_json(b, legacy) << "}]}";
    return s.str();
}

// Returns one line without its line feed, so that tests can cut it, insert into it or append to it
// before writing the file.
std::string case_json(const CaseLine& c) {
    std::ostringstream s;
    s << "{\"kind\":\"finite-vanishing-case\",\"m\":" << c.m << ",\"t\":" << c.t;
    // A legacy line loses its degrees here and, through block_json, the matrix and echelon
    // fingerprints of its blocks; d1 and d2 in the struct then have no effect on the text.
    if (!c.legacy) s << ",\"d1\":" << c.d1 << ",\"d2\":" << c.d2;
    s << ",\"prime\":" << c.prime << ",\"proved\":" << (c.proved ? "true" : "false") << ",\"blocks\":[";
    for (std::size_t i = 0; i < c.blocks.size(); ++i) s << (i ? "," : "") << block_json(c.blocks[i], c.legacy);
    s << "]}";
    return s.str();
}

// Expects the smaller degree first, since only d1 == 1 selects the degree-one values. For such
// pairs the verifier audits the version, the test pair, the shift and the divisibility; the rest
// of the header is filler to it.
std::string header_json(int d1, int d2, int prime) {
    const bool line = d1 == 1;
    std::string pair = "A=1X^3+2Y^3+1Z^3, B=2X^3+1Y^3+1Z^3";
    // The test pair is what tells a (1,8) header from a (1,9) header in the audit, as the other
    // three audited values are the same for both.
    if (d1 == 1) pair = d2 == 8 ? "A=Y, B=X^8+Y^8+Z^8+X^4Y^4" : "A=Y, B=X^9+Y^9+Z^9+X^3Y^3Z^3";
    std::ostringstream s;
    s << "{\"kind\":\"finite-vanishing-run\",\"version\":\"2.3-degree-one-lines\",\"d1\":" << d1 << ",\"d2\":" << d2
      << ",\"prime\":" << prime << ",\"test_pair\":\"" << pair << "\",\"cyclic_denominator_shift\":" << (line ? 1 : 0)
      << ",\"divisibility\":\"" << (line ? "separate-z-a-b" : "product-remainder-z")
      << "\",\"mode\":\"full\",\"profile\":\"baseline\",\"range\":\"test range\"}";
    return s.str();
}

// The cases, labels and epsilons of one degree pair (and cubic profile).
struct PairSet {
    // The required blocks are the product of cases (m,t), labels and epsilons. The cubic baseline
    // has 12 cases, 6 labels and 2 epsilons, hence 144 blocks.
    int d1, d2;
    std::vector<std::pair<int, int>> cases;
    std::vector<std::string> labels;
    std::vector<int> epsilons;
};

std::vector<std::string> characters(int n) {
    std::vector<std::string> l;
    for (int i = 0; i < n; ++i) {
        std::string label = "c";  // appended: "c" + to_string(i) trips a false -Wrestrict of GCC 12
        label += std::to_string(i);
        l.push_back(label);
    }
    return l;
}

// The integer division rounds down and decides where t steps up. With shift 3 and divisor 4, m=8
// gives 11/4 = 2 and m=9 gives 12/4 = 3; with 5 and 5, m=9 gives 14/5 = 2. The same m can thus
// need a different t in another profile.
std::vector<std::pair<int, int>> cubic_cases(int max_m, int shift, int divisor) {
    std::vector<std::pair<int, int>> c;
    for (int m = 1; m <= max_m; ++m) c.push_back({m, (m + shift) / divisor});
    return c;
}

// This is the order in which blocks are written, deliberately different from the sorted order of
// the missing-block report, so that the report test can tell the two apart.
const std::vector<std::string> CUBIC_LABELS = {"00", "11", "22", "01", "02", "12"};
// Shared by two pairs: with 3 characters and 2 epsilons it makes 36 blocks for (2,5), with 8
// characters and 1 epsilon 48 blocks for (1,8).
const std::vector<std::pair<int, int>> SIX_CASES = {{3, 2}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 3}};

PairSet cubic(const std::vector<std::pair<int, int>>& cases) { return {3, 3, cases, CUBIC_LABELS, {-1, 1}}; }
// Constants of one source file are initialised from top to bottom. cubic() copies CUBIC_LABELS, so
// the labels must stay above the sets built from them, or the copy would read a vector not yet
// constructed.
const PairSet BASELINE = cubic(cubic_cases(12, 3, 4));
// Fourteen cases times 12 blocks make 168. The set agrees with the baseline up to m=8 and first
// departs from it at m=9, where t is 2 instead of 3.
const PairSet QVX57 = cubic(cubic_cases(14, 5, 5));
// The smallest set, one block in one case line. Tests that spoil a single line use it because
// nothing else can affect the verdict.
const PairSet PAIR_3_4 = {3, 4, {{3, 3}}, {"all"}, {0}};
const PairSet PAIR_2_5 = {2, 5, SIX_CASES, characters(3), {-1, 1}};
const PairSet PAIR_2_6 = {2, 6, {{3, 3}}, characters(4), {-1, 1}};
const PairSet PAIR_1_8 = {1, 8, SIX_CASES, characters(8), {0}};
const PairSet PAIR_1_9 = {1, 9, {{3, 3}, {4, 3}}, characters(9), {0}};

// One proved case line per case, every block proved in full with its own fingerprints.
std::vector<CaseLine> case_lines(const PairSet& set, int prime = 5) {
    // Blocks are laid out label by label with the epsilons inside, so with two epsilons block i
    // has label i / 2 and epsilon -1 for even i, 1 for odd i. Tests pick blocks by this index.
    std::vector<CaseLine> lines;
    for (auto [m, t] : set.cases) {
        CaseLine c{m, t, set.d1, set.d2, prime, true, false, {}};
        for (const std::string& label : set.labels)
            for (int e : set.epsilons) {
                // The prime is part of the seed, so the same block at another prime gets other
                // fingerprints. Building the sets twice at one prime gives identical text, which
                // the repeat tests need.
                const std::string seed = std::to_string(m) + "/" + std::to_string(t) + "/" + label + "/" +
                                         std::to_string(e) + "/" + std::to_string(prime);
                // The values follow the field order of Block. Columns and rank are 6 + m, so m=3
                // gives 9 columns, 12 rows and rank 9, the numbers seen in the expected messages.
                // The letters p, m and e keep the three fingerprints of a block apart.
                c.blocks.push_back(Block{label, e, "full", true, 6 + m, 6 + m, 0, hex_hash("p" + seed),
                                         hex_hash("m" + seed), hex_hash("e" + seed), 3, 2, -1});
            }
        lines.push_back(c);
    }
    return lines;
}

// A certificate file's text: optionally the run header, then the case lines.
std::string certificate(const std::vector<CaseLine>& lines, bool header, int d1 = 3, int d2 = 3, int prime = 5) {
    // The degrees and the prime given here go into the header only; each case line prints its own.
    // Without a header they are unused, and a test can combine a header of one pair with lines of
    // another.
    std::string text = header ? header_json(d1, d2, prime) + "\n" : "";
    for (const CaseLine& c : lines) text += case_json(c) + "\n";
    return text;
}

std::string certificate(const PairSet& set, int prime = 5) {
    return certificate(case_lines(set, prime), true, set.d1, set.d2, prime);
}

// The number is that of distinct required blocks, so it does not grow with repeated files or with
// records at further primes.
std::string verified(int n) {
    return "CERTIFICATE SET VERIFIED: " + std::to_string(n) +
           " required full-rank block(s), deterministic fingerprints present.\n";
}

const std::string USAGE =
    "Usage: pellior --degrees D1 D2 [--profile baseline|qvx57|qvx27|qvx38|qvx23] [--strict] FILE...\n";

// ---- Running the program -------------------------------------------------

struct Pellior {
    fvtest::ScratchDir dir;

    void write(const std::string& name, const std::string& text) { fvtest::write_file(dir / name, text); }

    fvtest::ProcessResult run(const std::vector<std::string>& args) {
        return fvtest::run_process(PELLIOR_BIN, args, dir.path());
    }

    // Runs with "--degrees d1 d2" followed by the given arguments.
    fvtest::ProcessResult run(int d1, int d2, const std::vector<std::string>& rest) {
        // Options in the remaining arguments must precede the file names, as in the usage line;
        // once the files begin, a word such as --help is taken as a name.
        std::vector<std::string> args{"--degrees", std::to_string(d1), std::to_string(d2)};
        args.insert(args.end(), rest.begin(), rest.end());
        return run(args);
    }
};

// The error line, then the one line that says where ("  in ...").
void expect_error(const fvtest::ProcessResult& r, const std::string& message) {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> lines = fvtest::lines_of(r.err);
    // Exactly two lines are required, so a warning ahead of the error fails this helper. The
    // ASSERT guards lines[0] and lines[1], but it leaves only the helper and not the calling test.
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0], "ERROR: " + message);
    EXPECT_EQ(lines[1].rfind("  in ", 0), 0u) << r.err;
}

// The same with the exact line that says where.
void expect_error(const fvtest::ProcessResult& r, const std::string& message, const std::string& where) {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Compares the whole of the error output, which settles the number of lines and the final line
    // feed as well.
    EXPECT_EQ(r.err, "ERROR: " + message + "\n" + where + "\n");
}

void expect_verified(const fvtest::ProcessResult& r, int n) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, verified(n));
    // Error output must be empty, so runs that verify with a warning cannot use this helper and
    // compare the three results themselves.
    EXPECT_EQ(r.err, "");
}

// ---- Complete sets ---------------------------------------------------------

TEST(Pellior, VerifiesTheCompleteSetOfEveryPairAndProfile) {
    struct Case {
        PairSet set;
        std::string profile;
        int count;
        std::string warning;
    };
    // The counts follow from cases x 12 for the cubic profiles: 12, 14, 17 and 20 cases give 144,
    // 168, 204 and 240. The pair (2,6) has 1 case, 4 characters and 2 epsilons, hence 8.
    const std::vector<Case> cases = {
        {BASELINE, "", 144, ""},
        {QVX57, "qvx57", 168, ""},
        {QVX57, "qvx38", 168, "WARNING: qvx38 is a historical exact alias of qvx57 (168 required shards).\n"},
        {cubic(cubic_cases(17, 6, 6)), "qvx23", 204,
         "WARNING: qvx23 is a historical intermediate profile retained for reproducibility.\n"},
        {cubic(cubic_cases(20, 7, 7)), "qvx27", 240, ""},
        {BASELINE, "baseline", 144, ""},
        {PAIR_3_4, "", 1, ""},
        {PAIR_2_5, "", 36, ""},
        {PAIR_2_6, "", 8, ""},
        {PAIR_1_8, "", 48, ""},
        {PAIR_1_9, "", 18, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.set.d1) + "," + std::to_string(c.set.d2) + " " + c.profile);
        Pellior p;
        p.write("cert.jsonl", certificate(c.set));
        std::vector<std::string> rest;
        // An empty profile passes no option at all, so the baseline is tried both as the default
        // and by name.
        if (!c.profile.empty()) rest = {"--profile", c.profile};
        rest.push_back("cert.jsonl");
        const auto r = p.run(c.set.d1, c.set.d2, rest);
        // Success is compared by hand because qvx38 and qvx23 verify with a warning on the error
        // output.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, verified(c.count));
        EXPECT_EQ(r.err, c.warning);
    }
}

TEST(Pellior, DegreesInEitherOrderRequireTheSameBlocks) {
    Pellior p;
    p.write("cert.jsonl", certificate(PAIR_1_8));
    expect_verified(p.run(1, 8, {"cert.jsonl"}), 48);
    expect_verified(p.run(8, 1, {"cert.jsonl"}), 48);
    // The case lines must still carry the smaller degree first.
    auto lines = case_lines(PAIR_1_8);
    // Only the third line, m=5, is swapped. It is refused although the command line names the
    // degrees in that same order: the verifier orders its own arguments but not those of the file.
    lines[2].d1 = 8;
    lines[2].d2 = 1;
    p.write("swapped.jsonl", certificate(lines, true, 1, 8));
    expect_error(p.run(8, 1, {"swapped.jsonl"}), "degree mismatch in certificate");
}

TEST(Pellior, BlocksSpreadOverShardFilesAndRepeatsVerify) {
    Pellior p;
    std::vector<std::string> files;
    for (const CaseLine& c : case_lines(PAIR_1_9))
        for (const Block& b : c.blocks) {
            // The shard is a copy of the case line cut down to one block; b refers to the block in
            // the original line, so replacing the copy's list does not disturb it.
            CaseLine shard = c;
            shard.blocks = {b};
            // The name is unique without t or epsilon, because each m of this pair has a single t
            // and the only epsilon is 0.
            files.push_back("shard-" + std::to_string(c.m) + "-" + b.orbit + ".jsonl");
            // Each shard gets its own run header, since a degree-one file without one is refused
            // even when other files of the set have it.
            p.write(files.back(), certificate({shard}, true, 1, 9));
        }
    expect_verified(p.run(1, 9, files), 18);

    p.write("cert.jsonl", certificate(PAIR_1_9));
    // Both operands name the same file: 36 records arrive, but only 18 different blocks are
    // counted.
    expect_verified(p.run(1, 9, {"cert.jsonl", "cert.jsonl"}), 18);
    // Another prime is stored beside the first and never compared with it.
    p.write("cert7.jsonl", certificate(PAIR_1_9, 7));
    expect_verified(p.run(1, 9, {"cert.jsonl", "cert7.jsonl"}), 18);
    // A repeat may differ in what no matrix fixes: the pivot-row list of --full-certificate.
    auto lines = case_lines(PAIR_1_9);
    // The list must hold as many labels as the rank, 9 here, or the line would be refused for the
    // list itself before the question of a repeat arises.
    lines[0].blocks[4].pivot_labels = static_cast<int>(lines[0].blocks[4].rank);
    p.write("repeat.jsonl", certificate(lines, true, 1, 9));
    expect_verified(p.run(1, 9, {"cert.jsonl", "repeat.jsonl"}), 18);
}

TEST(Pellior, ConflictingRepeatsAtOnePrimeFail) {
    // The change is a plain function pointer, which a lambda can become only while it captures
    // nothing.
    struct Change {
        std::string what;
        void (*apply)(Block&);
    };
    // Each changed block must remain acceptable on its own, or another error would come first.
    // That is why columns and rank move together, the determinant 3 stays below the modulus 5, and
    // "abc", "1" and "0" are valid fingerprints.
    const std::vector<Change> changes = {
        {"matrix_hash", [](Block& b) { b.matrix_hash = "abc"; }},
        {"echelon_hash", [](Block& b) { b.echelon_hash = "1"; }},
        {"columns", [](Block& b) { b.columns = b.rank = b.columns + 1; }},
        // The solver is deterministic: any difference between two proved
        // records of one matrix is a conflict.
        {"rows", [](Block& b) { b.extra_rows += 1; }},
        {"det_mod_p", [](Block& b) { b.det = 3; }},
        {"pivot_hash", [](Block& b) { b.pivot_hash = "0"; }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        Pellior p;
        p.write("a.jsonl", certificate(PAIR_2_5));
        auto lines = case_lines(PAIR_2_5);
        change.apply(lines[3].blocks[2]);
        p.write("b.jsonl", certificate(lines, true, 2, 5));
        expect_error(p.run(2, 5, {"a.jsonl", "b.jsonl"}), "conflicting duplicate shard fingerprint");
        // The same changed block at another prime is no conflict.
        for (CaseLine& c : lines) c.prime = 7;
        p.write("c.jsonl", certificate(lines, true, 2, 5, 7));
        expect_verified(p.run(2, 5, {"a.jsonl", "c.jsonl"}), 36);
    }
}

// ---- Missing and unexpected blocks -------------------------------------------

TEST(Pellior, ReportsExactlyTheMissingBlocksInKeyOrder) {
    struct Case {
        PairSet set;
        // Erasing from the highest position down keeps the remaining indices valid, as each erase
        // moves the blocks behind it forward.
        std::vector<std::pair<std::size_t, std::size_t>> removed;  // (line, block), removed from the back
        std::string report;
    };
    const std::vector<Case> cases = {
        {PAIR_3_4, {{0, 0}}, "CERTIFICATE SET INCOMPLETE: 1 missing block(s)\n  m=3 t=3 orbit=all epsilon=0\n"},
        {PAIR_2_5, {{2, 3}}, "CERTIFICATE SET INCOMPLETE: 1 missing block(s)\n  m=5 t=2 orbit=c1 epsilon=1\n"},
        {PAIR_1_9, {{1, 8}}, "CERTIFICATE SET INCOMPLETE: 1 missing block(s)\n  m=4 t=3 orbit=c8 epsilon=0\n"},
        // Blocks are written 00, 11, 22, 01, 02, 12 with epsilon -1 then +1; the report sorts them.
        {BASELINE,
         {{8, 8}, {8, 1}, {8, 0}, {1, 0}},
         "CERTIFICATE SET INCOMPLETE: 4 missing block(s)\n"
         "  m=2 t=1 orbit=00 epsilon=-1\n"
         "  m=9 t=3 orbit=00 epsilon=-1\n"
         "  m=9 t=3 orbit=00 epsilon=1\n"
         "  m=9 t=3 orbit=02 epsilon=-1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.set.d1) + "," + std::to_string(c.set.d2));
        Pellior p;
        auto lines = case_lines(c.set);
        for (auto [line, block] : c.removed) lines[line].blocks.erase(lines[line].blocks.begin() + block);
        p.write("cert.jsonl", certificate(lines, true, c.set.d1, c.set.d2));
        const auto r = p.run(c.set.d1, c.set.d2, {"cert.jsonl"});
        // A set that is merely incomplete ends with status 1 and has no "ERROR:" line; status 2 is
        // kept for input that is refused.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.report);
    }
}

TEST(Pellior, UnexpectedBlockFailsEvenWhenBlocksAreMissing) {
    Pellior p;
    auto lines = case_lines(PAIR_3_4);
    lines[0].m = 4;  // the one required block (3,3) is missing, (4,3) is not required
    p.write("cert.jsonl", certificate(lines, true, 3, 4));
    expect_error(p.run(3, 4, {"cert.jsonl"}), "unexpected case/block in certificate set");

    // Here the required set is complete and one block is added, the opposite of the case above, so
    // a surplus block alone is also enough to fail.
    auto extra = case_lines(PAIR_2_6);
    // The characters of this pair end at c3, so c4 is the first label outside the set. The fields
    // left out keep their defaults, 3 extra rows and determinant 2, which makes the rank data
    // valid and leaves only the label at fault.
    extra[0].blocks.push_back(Block{"c4", 1, "full", true, 5, 5, 0, "a", "b", "c"});
    p.write("extra.jsonl", certificate(extra, true, 2, 6));
    expect_error(p.run(2, 6, {"extra.jsonl"}), "unexpected case/block in certificate set");
}

TEST(Pellior, WiderProfileSetUnderBaselineIsUnexpected) {
    Pellior p;
    p.write("cert.jsonl", certificate(QVX57));
    expect_verified(p.run(3, 3, {"--profile", "qvx57", "cert.jsonl"}), 168);
    expect_error(p.run(3, 3, {"cert.jsonl"}), "unexpected case/block in certificate set");
    // m = 9 with t = 2 alone is enough to be unexpected under baseline.
    auto lines = case_lines(BASELINE);
    // Index 8 is m=9, where this profile has t = 14/5 = 2 and the baseline t = 12/4 = 3. The
    // baseline set is itself complete, so the one added line decides the verdict; the two ASSERTs
    // catch a change of the index.
    lines.push_back(case_lines(QVX57)[8]);
    ASSERT_EQ(lines.back().m, 9);
    ASSERT_EQ(lines.back().t, 2);
    p.write("mixed.jsonl", certificate(lines, true));
    expect_error(p.run(3, 3, {"mixed.jsonl"}), "unexpected case/block in certificate set");
}

// ---- Which blocks count ------------------------------------------------------

TEST(Pellior, OnlyFullBlocksOfProvedLinesCount) {
    Pellior p;
    auto lines = case_lines(PAIR_2_6);
    // One block of eight, character c2 with epsilon 1, is enough to refuse the whole file; a block
    // of another proof kind is an error and not a skip.
    lines[0].blocks[5].proof = "diagonal-triangular";
    p.write("diag.jsonl", certificate(lines, true, 2, 6));
    expect_error(p.run(2, 6, {"diag.jsonl"}), "aggregator accepts only exact full-mode blocks");
    // The test comes before the block's own flag.
    lines[0].blocks[5].proved = false;
    p.write("diag-unproved.jsonl", certificate(lines, true, 2, 6));
    expect_error(p.run(2, 6, {"diag-unproved.jsonl"}), "aggregator accepts only exact full-mode blocks");

    // An unproved line is not read beyond its case flag, so its diagonal block is ignored
    // and none of its blocks count.
    lines[0].proved = false;
    p.write("unproved.jsonl", certificate(lines, true, 2, 6));
    // The line holds all eight blocks of the pair, so ignoring it leaves all eight missing and the
    // status is 1, not 2.
    auto r = p.run(2, 6, {"unproved.jsonl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fvtest::lines_of(r.err).front(), "CERTIFICATE SET INCOMPLETE: 8 missing block(s)");
    p.write("cert.jsonl", certificate(PAIR_2_6));
    // Read first, the unproved line must leave nothing behind: neither its diagonal block nor a
    // record that the second file could conflict with.
    expect_verified(p.run(2, 6, {"unproved.jsonl", "cert.jsonl"}), 8);

    // A proved line with one unproved block: the block is skipped and reported missing.
    auto skipped = case_lines(PAIR_2_6);
    skipped[0].blocks[2].proved = false;
    // A skipped block's numbers are still checked, so they have to describe a real rank defect:
    // rank 0, nullity equal to columns, determinant 0. Leaving any of them at its default would
    // end in an error instead of a missing block.
    skipped[0].blocks[2].rank = 0;
    skipped[0].blocks[2].nullity = skipped[0].blocks[2].columns;
    skipped[0].blocks[2].det = 0;
    p.write("skipped.jsonl", certificate(skipped, true, 2, 6));
    r = p.run(2, 6, {"skipped.jsonl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "CERTIFICATE SET INCOMPLETE: 1 missing block(s)\n  m=3 t=3 orbit=c1 epsilon=-1\n");
}

TEST(Pellior, ProvedBlocksMustHaveFullRankAndFingerprints) {
    struct Change {
        std::string what;
        void (*apply)(Block&);
    };
    // Several of these numbers also contradict one another, for example 9 columns with rank 8 and
    // nullity 0. The expected message shows that a proved block is tested for full rank and
    // fingerprints before its rank data is tested for consistency.
    const std::vector<Change> changes = {
        {"no columns", [](Block& b) { b.columns = b.rank = 0; }},
        {"negative columns", [](Block& b) { b.columns = b.rank = -3; }},
        {"rank below columns", [](Block& b) { b.rank = b.columns - 1; }},
        {"rank above columns", [](Block& b) { b.rank = b.columns + 1; }},
        {"nullity", [](Block& b) { b.nullity = 1; }},
        {"empty matrix hash", [](Block& b) { b.matrix_hash = ""; }},
        {"empty echelon hash", [](Block& b) { b.echelon_hash = ""; }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        Pellior p;
        auto lines = case_lines(PAIR_3_4);
        change.apply(lines[0].blocks[0]);
        p.write("cert.jsonl", certificate(lines, true, 3, 4));
        expect_error(p.run(3, 4, {"cert.jsonl"}), "non-full-rank or incomplete fingerprint");
    }
}

TEST(Pellior, LegacyLinesStandForTheCubicPair) {
    Pellior p;
    auto lines = case_lines(BASELINE);
    // Only the line for m=5 is in the old layout, so old and new lines are mixed in one file, and
    // the set must still count 144 blocks.
    lines[4].legacy = true;
    // Written without a run header, which the cubic pair does not need.
    p.write("legacy.jsonl", certificate(lines, false));
    expect_verified(p.run(3, 3, {"legacy.jsonl"}), 144);
    // Its fingerprints are "legacy-pivot:" + pivot hash, so the same block from a line with
    // degrees conflicts.
    p.write("modern.jsonl", certificate(BASELINE));
    expect_error(p.run(3, 3, {"legacy.jsonl", "modern.jsonl"}), "conflicting duplicate shard fingerprint");

    auto other = case_lines(PAIR_3_4);
    // A line without degrees counts as (3,3) whatever the header or the command line says, so it
    // cannot serve the pair (3,4).
    other[0].legacy = true;
    p.write("legacy34.jsonl", certificate(other, true, 3, 4));
    expect_error(p.run(3, 4, {"legacy34.jsonl"}), "degree mismatch in certificate");
}

TEST(Pellior, CaseLineOfAnotherPairIsADegreeMismatch) {
    Pellior p;
    // The header is that of (1,9) so that the audit passes and the case lines themselves are
    // judged; with a (1,8) header the audit error would come first.
    p.write("cert18.jsonl", header_json(1, 9, 5) + "\n" + certificate(case_lines(PAIR_1_8), false));
    expect_error(p.run(1, 9, {"cert18.jsonl"}), "degree mismatch in certificate");
    p.write("cert25.jsonl", certificate(PAIR_2_5));
    expect_error(p.run(2, 6, {"cert25.jsonl"}), "degree mismatch in certificate");
}

// ---- Degree-one run headers --------------------------------------------------

TEST(Pellior, DegreeOneFilesNeedAnAuditedHeaderAnywhere) {
    Pellior p;
    const auto lines = case_lines(PAIR_1_9);
    // The case lines form a complete set, so the absent header is the only thing that can fail.
    p.write("bare.jsonl", certificate(lines, false, 1, 9));
    expect_error(p.run(1, 9, {"bare.jsonl"}), "degree-one certificate lacks an audited run header");
    // The case lines of a file without header are taken in before the end-of-file test.
    auto changed = lines;
    // "5" is a valid fingerprint that differs from the recorded one. The conflict is found while
    // the line is read, the absent header only at the end of the file, so the conflict is what
    // gets reported.
    changed[1].blocks[0].matrix_hash = "5";
    p.write("bare-conflict.jsonl", certificate(changed, false, 1, 9));
    p.write("cert.jsonl", certificate(PAIR_1_9));
    expect_error(p.run(1, 9, {"cert.jsonl", "bare-conflict.jsonl"}), "conflicting duplicate shard fingerprint");
    // The flag is per file.
    expect_error(p.run(1, 9, {"cert.jsonl", "bare.jsonl"}), "degree-one certificate lacks an audited run header");
    // The header may come last.
    p.write("header-last.jsonl", certificate(lines, false, 1, 9) + header_json(1, 9, 5) + "\n");
    // Since the demand for a header is settled at the end of the file, case lines in front of it
    // are accepted.
    expect_verified(p.run(1, 9, {"header-last.jsonl"}), 18);
    // Other pairs need no header at all.
    p.write("bare34.jsonl", certificate(case_lines(PAIR_3_4), false, 3, 4));
    expect_verified(p.run(3, 4, {"bare34.jsonl"}), 1);
}

TEST(Pellior, DegreeOneHeaderAuditFailures) {
    // Works on a copy and replaces the first occurrence only. The check that the text was found
    // matters: replace() at npos would throw, and the failure message names the text that
    // header_json no longer writes.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const std::string good9 = header_json(1, 9, 5);
    const std::string audit = "degree-one run header does not identify the audited model";
    struct Case {
        // The larger degree of the pair on the command line; it also selects the case lines and
        // the expected count, 18 for 9 and 48 for 8.
        int dmax;
        std::string header;
        std::string error;
    };
    // Rows that expect the audit message have readable but wrong values, while a missing or
    // malformed field reports the reader's own message. In the fourth and fifth rows a genuine
    // header of the other degree-one pair is refused.
    const std::vector<Case> cases = {
        {9, replaced(good9, "\"cyclic_denominator_shift\":1", "\"cyclic_denominator_shift\":0"), audit},
        {9, replaced(good9, "separate-z-a-b", "product-remainder-z"), audit},
        {9, replaced(good9, "2.3-degree-one-lines", "2.2"), audit},
        {9, header_json(1, 8, 5), audit},
        {8, header_json(1, 9, 5), audit},
        {9, replaced(good9, "\"test_pair\":", "\"pair\":"), "missing JSON field: test_pair"},
        {9, replaced(good9, "\"cyclic_denominator_shift\":1", "\"cyclic_denominator_shift\":\"1\""),
         "invalid integer field: cyclic_denominator_shift"},
        // The audit stops at the first failing field, before the malformed shift is read.
        {9,
         replaced(replaced(good9, "2.3-degree-one-lines", "2.2"), "\"cyclic_denominator_shift\":1",
                  "\"cyclic_denominator_shift\":x"),
         audit},
        // Only the four fields are audited: degrees and prime of the header are not compared.
        {9, replaced(replaced(good9, "\"d1\":1,\"d2\":9", "\"d1\":3,\"d2\":3"), "\"prime\":5", "\"prime\":11"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        Pellior p;
        const PairSet& set = c.dmax == 9 ? PAIR_1_9 : PAIR_1_8;
        // The case lines belong to the pair under test in every row, so only the header can cause
        // a failure.
        p.write("cert.jsonl", c.header + "\n" + certificate(case_lines(set), false, 1, c.dmax));
        const auto r = p.run(1, c.dmax, {"cert.jsonl"});
        if (c.error.empty())
            expect_verified(r, c.dmax == 9 ? 18 : 48);
        else
            expect_error(r, c.error);
    }
    // Every header of a file is audited, not only the first.
    Pellior p;
    // The first header is good and the wrong one follows the case lines, so a check that stopped
    // after the first header would let this file verify.
    p.write("two.jsonl", certificate(PAIR_1_9) + replaced(good9, "separate-z-a-b", "x") + "\n");
    expect_error(p.run(1, 9, {"two.jsonl"}), audit);
}

TEST(Pellior, ALineWithBothKindMarkersIsARunHeader) {
    // A case line of an unrequired case that also names the run kind.
    auto lines = case_lines(PAIR_3_4);
    // The pair (3,4) requires only (3,3), so if this line were taken as a case line it would fail
    // as unexpected. That makes the verified result below proof that it was not.
    lines[0].m = 5;
    std::string both = case_json(lines[0]);
    // Inserted before the closing brace, so the text is still one object and carries both markers.
    both.insert(both.size() - 1, ",\"note\":{\"kind\":\"finite-vanishing-run\"}");
    Pellior p;
    p.write("cert34.jsonl", certificate(PAIR_3_4) + both + "\n");
    expect_verified(p.run(3, 4, {"cert34.jsonl"}), 1);  // a header of a non-degree-one pair is not read
    p.write("cert19.jsonl", certificate(PAIR_1_9) + both + "\n");
    // The same line is now audited, because the pair has degree one. The version is the first
    // field asked for, and the line has none.
    expect_error(p.run(1, 9, {"cert19.jsonl"}), "missing JSON field: version");
}

// ---- Lines and files ---------------------------------------------------------

TEST(Pellior, OtherLinesAreSkippedAndSaidAndLineEndingsAreTolerated) {
    Pellior p;
    // Five extra lines surround the set, but the warning counts two: the empty lines and the line
    // holding only a carriage return are not counted, the plain text and the object of another
    // kind are.
    std::string text = "\nnot json at all\n{\"kind\":\"other\",\"m\":1}\n" + certificate(PAIR_2_5) + "\n\r\n";
    p.write("noise.jsonl", text);
    auto r = p.run(2, 5, {"noise.jsonl"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, verified(36));
    EXPECT_EQ(r.err, "WARNING: noise.jsonl: 2 non-empty line(s) skipped, not run headers or case lines\n");

    // A file without any certificate line adds nothing, and says so; the verdict stays.
    p.write("report.txt", "CASE (m,t)=(3,3)\nchi  eps  method\n");
    p.write("empty.jsonl", "");
    // Both files are read through even though they add nothing, and the outcome is status 1 for
    // the missing block and not an error.
    r = p.run(3, 4, {"report.txt", "empty.jsonl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "WARNING: report.txt: 2 non-empty line(s) skipped, not run headers or case lines\n"
              "WARNING: report.txt holds no certificate line\n"
              "WARNING: empty.jsonl holds no certificate line\n"
              "CERTIFICATE SET INCOMPLETE: 1 missing block(s)\n"
              "  m=3 t=3 orbit=all epsilon=0\n");
    // A set re-serialised with standard JSON spacing is no certificate to the field reader.
    std::string spaced;
    for (const std::string& line : fvtest::lines_of(certificate(PAIR_3_4))) {
        std::string s;
        // Adds a blank after every colon and comma, also inside strings. The marker
        // "kind":"finite-vanishing-case" then no longer occurs byte for byte, so header and case
        // line are both skipped as foreign text.
        for (char c : line) s += c == ':' ? std::string(": ") : c == ',' ? std::string(", ") : std::string(1, c);
        spaced += s + "\n";
    }
    p.write("spaced.jsonl", spaced);
    r = p.run(3, 4, {"spaced.jsonl"});
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 tests for a prefix; the list of missing blocks that follows is not
    // compared.
    EXPECT_EQ(r.err.rfind("WARNING: spaced.jsonl: 2 non-empty line(s) skipped, not run headers or case lines\n"
                          "WARNING: spaced.jsonl holds no certificate line\n"
                          "CERTIFICATE SET INCOMPLETE: 1 missing block(s)\n",
                          0),
              0u)
        << r.err;

    std::string crlf;
    for (const std::string& line : fvtest::lines_of(certificate(PAIR_1_9))) crlf += line + "\r\n";
    p.write("crlf.jsonl", crlf);
    expect_verified(p.run(1, 9, {"crlf.jsonl"}), 18);

    std::string no_final_newline = certificate(PAIR_3_4);
    // Without its final line feed the last line must still be read: it holds the only block of
    // this set.
    no_final_newline.pop_back();
    p.write("open-end.jsonl", no_final_newline);
    expect_verified(p.run(3, 4, {"open-end.jsonl"}), 1);
}

TEST(Pellior, ReaderFailuresEndTheRunCleanly) {
    // An unfinished case line that each row completes in its own way. It holds m, t and the right
    // degrees, so the reader gets as far as the prime before anything can fail.
    const std::string head = "{\"kind\":\"finite-vanishing-case\",\"m\":3,\"t\":3,\"d1\":3,\"d2\":4";
    // Stops right after the colon of epsilon, so a row can supply a value, a malformed value or
    // nothing at all.
    const std::string block = "{\"character_orbit\":\"all\",\"epsilon\":";
    struct Case {
        std::string line;
        std::string error;  // empty: any "ERROR: " line
    };
    // The rows follow the order in which the fields are read: prime, the case flag, then per block
    // the epsilon, the proof and the rank data. Each row is correct up to the field it tests.
    const std::vector<Case> cases = {
        {head + ",\"proved\":true,\"blocks\":[]}", "missing JSON field: prime"},
        {head + ",\"prime\":5,\"proved\":yes,\"blocks\":[]}", "invalid Boolean field: proved"},
        {head + ",\"prime\":5,\"proved\":true,\"blocks\":[" + block + "+1,\"proof\":\"full\"}]}",
         "invalid integer field: epsilon"},
        {head + ",\"prime\":5,\"proved\":true,\"blocks\":[" + block + "0,\"proof\":full}]}",
         "invalid string field: proof"},
        {head + ",\"prime\":5,\"proved\":true,\"blocks\":[" + block + "0,\"proof\":\"full", "unterminated JSON string"},
        {head + ",\"prime\":5,\"proved\":true,\"blocks\":[" + block + "0,\"proof\":\"full\",\"proved\":true}]}",
         "missing JSON field: columns"},
        // The value of a key whose colon ends the line is read past the end of the text.
        {head + ",\"prime\":", ""},
        {head + ",\"prime\":5,\"proved\":true,\"blocks\":[" + block, ""},
        {head + ",\"prime\":5,\"proved\":true,\"blocks\":[{\"character_orbit\":", ""},
        {head + ",\"prime\":5,\"proved\":", "invalid Boolean field: proved"},
        // A carriage return before the line feed is not part of the line.
        {head + ",\"prime\":\r", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Pellior p;
        p.write("cert.jsonl", c.line + "\n");
        // The first failure ends the run: the later operand is never opened.
        const auto r = p.run(3, 4, {"cert.jsonl", "absent.jsonl"});
        if (!c.error.empty()) {
            expect_error(r, c.error);
        } else {
            // The message for a read past the end is not fixed here. What is required is an error
            // with its place and without the word "field", which sets it apart from the reader's
            // own messages.
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << r.err;
            EXPECT_EQ(fvtest::lines_of(r.err).size(), 2u) << r.err;
            EXPECT_NE(r.err.find("\n  in cert.jsonl line 1"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("field"), std::string::npos) << r.err;
        }
    }
}

// ---- --strict ------------------------------------------------------------------

TEST(Pellior, StrictAcceptsEveryLayoutTheSolverWrites) {
    struct Case {
        std::string text;
        int d1, d2, count;
    };
    auto legacy = case_lines(BASELINE);
    // Here each line is in the old layout, without degrees and without the two newer fingerprints,
    // so the strict check has to know that layout too.
    for (CaseLine& c : legacy) c.legacy = true;
    auto with_labels = case_lines(PAIR_2_6);
    // Gives each block one label per unit of rank, the length that the verifier requires.
    for (Block& b : with_labels[0].blocks) b.pivot_labels = static_cast<int>(b.rank);
    auto unproved = case_lines(PAIR_2_5);
    // A second line for the first case, marked unproved, brings the layered layout of a diagonal
    // proof into the file. The strict check must accept its form, while the verdict ignores its
    // blocks; the proved line still supplies them.
    unproved.push_back(unproved[0]);
    unproved.back().proved = false;
    unproved.back().blocks[0].proof = "diagonal-triangular";
    // An older header layout without test pair, shift and divisibility, which is enough for a pair
    // that needs no audit. The range holds escaped quotes and an escaped line feed, as escapes are
    // allowed in strings that the verifier does not use.
    const std::string general_header =
        "{\"kind\":\"finite-vanishing-run\",\"version\":\"2.0-general-pairs\",\"d1\":3,\"d2\":4,\"prime\":5,"
        "\"mode\":\"full\",\"profile\":\"baseline\",\"range\":\"a \\\"quoted\\\" range\\n\"}\n";
    const std::vector<Case> cases = {
        {certificate(PAIR_1_9) + "\n\r\n", 1, 9, 18},
        {certificate(legacy, false), 3, 3, 144},
        {certificate(with_labels, true, 2, 6), 2, 6, 8},
        {certificate(unproved, true, 2, 5), 2, 5, 36},
        {general_header + certificate(case_lines(PAIR_3_4), false), 3, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.d1) + "," + std::to_string(c.d2));
        Pellior p;
        p.write("cert.jsonl", c.text);
        // The helper also demands empty error output, so no line of these files may be reported as
        // skipped.
        expect_verified(p.run(c.d1, c.d2, {"--strict", "cert.jsonl"}), c.count);
    }
    // With a profile, before or after it.
    Pellior p;
    p.write("cert.jsonl", certificate(QVX57));
    expect_verified(p.run(3, 3, {"--profile", "qvx57", "--strict", "cert.jsonl"}), 168);
    expect_verified(p.run(3, 3, {"--strict", "--profile", "qvx57", "cert.jsonl"}), 168);
    // The file is looked for after the options, so options alone do not count as operands.
    expect_error(p.run(3, 3, {"--strict"}), "missing certificate file", "  in the command line");
    expect_error(p.run(3, 3, {"--profile", "qvx57", "--strict"}), "missing certificate file", "  in the command line");
}

// Lines that the field reader takes in but a JSON parser reads otherwise (or
// not at all): by default the set verifies (or is incomplete), with --strict
// each is an error that names the file and the line.
TEST(Pellior, StrictRefusesLinesAJsonParserReadsOtherwise) {
    // The base text of all variants: the single block of (3,3), with 9 columns, 12 rows and rank
    // 9.
    const std::string line = case_json(case_lines(PAIR_3_4)[0]);
    // Each call starts again from the untouched line, so every variant differs from it in a single
    // replacement.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = line;
        const std::size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    // Messages count bytes from 1 and find() counts from 0, hence the added 1.
    const auto byte_of = [](const std::string& text, const std::string& what, std::size_t plus = 0) {
        return std::to_string(text.find(what) + 1 + plus);
    };
    struct Case {
        std::string what;
        std::string line;
        std::string error;
        // It is 0 where the field reader still gets the same record, or skips the line, since the
        // set is complete without it. It is 2 where the reader fails or reads another label.
        int default_status;  // without --strict
    };
    std::vector<Case> cases;
    // The field reader takes the first proof, "full", whereas common JSON parsers keep the last
    // one.
    const std::string duplicate =
        replaced("\"proof\":\"full\"", "\"proof\":\"full\",\"proof\":\"diagonal-triangular\"");
    cases.push_back({"a duplicate proof key", duplicate, "duplicate key \"proof\"", 0});
    // Cuts off the closing "]}"; all the fields come before it, so the default reading misses
    // nothing.
    cases.push_back({"a cut last line", line.substr(0, line.size() - 2), "the line ends inside the object", 0});
    const std::string zero = replaced("\"rank\":9", "\"rank\":09");
    cases.push_back({"a leading zero", zero, "a number with a leading zero at byte " + byte_of(zero, "09"), 0});
    // The field reader stops at the point and takes 9. The next two rows work alike: 9e0 is read
    // as 9 and -0 as 0.
    cases.push_back({"an integer written as a fraction", replaced("\"rank\":9", "\"rank\":9.0"),
                     "\"rank\" must be an integer: 9.0", 0});
    cases.push_back({"an integer with an exponent", replaced("\"columns\":9", "\"columns\":9e0"),
                     "\"columns\" must be an integer: 9e0", 0});
    cases.push_back(
        {"minus zero", replaced("\"epsilon\":0", "\"epsilon\":-0"), "\"epsilon\" must be an integer: -0", 0});
    // The length 8 is given because a string built from the bare literal would end at the NUL
    // byte.
    const std::string nul = replaced(",\"rows\"", std::string(",\0\"rows\"", 8));
    cases.push_back(
        {"a NUL byte between fields", nul, "unexpected byte 0x00 at byte " + byte_of(nul, std::string(1, '\0')), 0});
    const std::string cr = replaced(",\"rows\"", ",\r\"rows\"");
    cases.push_back({"a CR byte between fields", cr, "unexpected byte 0x0d at byte " + byte_of(cr, "\r"), 0});
    // The one spacing variant that fails by default as well: the kind marker is intact, so the
    // line is read, and integer_field finds a blank where the digit should be.
    const std::string spaced = replaced("\"m\":3", "\"m\": 3");
    cases.push_back({"standard JSON spacing", spaced, "unexpected byte 0x20 at byte " + byte_of(spaced, " "), 2});
    cases.push_back(
        {"text after the object", line + "}", "text after the object at byte " + std::to_string(line.size() + 1), 0});
    cases.push_back({"a key out of the layout's order", replaced("\"m\":3,\"t\":3", "\"t\":3,\"m\":3"),
                     "case line has \"t\" where \"m\" belongs", 0});
    cases.push_back({"a key the layout does not have", replaced("\"blocks\":[", "\"note\":1,\"blocks\":["),
                     "case line has \"note\" where \"blocks\" belongs", 0});
    // By default the label is taken as the raw characters of the escape and not as "all", so the
    // block is unexpected and the status is 2.
    cases.push_back({"an escape in a string the verifier reads",
                     replaced("\"character_orbit\":\"all\"", "\"character_orbit\":\"\\u0061ll\""),
                     "\"character_orbit\" must be a string without escapes", 2});
    cases.push_back({"a line of another kind", "{\"kind\":\"other\"}",
                     "its \"kind\" is neither \"finite-vanishing-run\" nor \"finite-vanishing-case\"", 0});
    cases.push_back({"a line that is no JSON", "CASE (m,t)=(3,3)", "the line does not start with a JSON object", 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pellior p;
        p.write("cert.jsonl", certificate(PAIR_3_4) + c.line + "\n");
        // Only the status is compared, because some of these runs verify with a warning about
        // skipped lines.
        EXPECT_EQ(p.run(3, 4, {"cert.jsonl"}).status, c.default_status);
        expect_error(p.run(3, 4, {"--strict", "cert.jsonl"}), "not a well-formed certificate line: " + c.error,
                     "  in cert.jsonl line 3");
    }
    // Nesting deeper than any layout stops at once, whatever the depth.
    Pellior p;
    // The text {"kind": fills bytes 1 to 8, so the first bracket is byte 9 and the refusal at byte
    // 17 falls on the ninth bracket, long before the end of the hundred thousand.
    p.write("deep.jsonl", "{\"kind\":" + std::string(100000, '[') + "\n");
    expect_error(p.run(3, 4, {"--strict", "deep.jsonl"}),
                 "not a well-formed certificate line: nesting deeper than the certificate layout at byte 17",
                 "  in deep.jsonl line 1");
}

// ---- Numbers no solver writes ------------------------------------------------

TEST(Pellior, NumbersThatContradictOneAnotherAreRefused) {
    struct Change {
        std::string what;
        void (*apply)(CaseLine&);
        std::string error;  // empty: the set verifies
    };
    const std::string modulus = "modulus is not a prime from 5 to 2147483647: ";
    // The values of 2^32 plus a valid number are chosen because cutting them to 32 bits would give
    // back the valid number: 2^32 + 5 would become 5, and -1 - 2^32 would become -1. The error
    // shows that the range is tested before the value is narrowed.
    const std::vector<Change> changes = {
        {"modulus 4", [](CaseLine& c) { c.prime = 4; }, modulus + "4"},
        {"modulus -5", [](CaseLine& c) { c.prime = -5; }, modulus + "-5"},
        {"modulus 3", [](CaseLine& c) { c.prime = 3; }, modulus + "3"},
        {"modulus 2^31 - 1", [](CaseLine& c) { c.prime = 2147483647; }, ""},
        {"modulus beyond 32 bits", [](CaseLine& c) { c.prime = (1LL << 32) + 5; },
         "integer out of range in certificate: prime"},
        {"m beyond 32 bits", [](CaseLine& c) { c.m += 1LL << 32; }, "integer out of range in certificate: m"},
        {"d1 beyond 32 bits", [](CaseLine& c) { c.d1 += 1LL << 32; }, "integer out of range in certificate: d1"},
        {"epsilon beyond 32 bits", [](CaseLine& c) { c.blocks[0].epsilon = -1 - (1LL << 32); },
         "integer out of range in certificate: epsilon"},
        {"rows 0 with rank = columns", [](CaseLine& c) { c.blocks[0].extra_rows = -c.blocks[0].columns; },
         "impossible rank data: columns=9 rows=0 rank=9 nullity=0 det_mod_p=2"},
        // Columns, rows and rank are bounded at 32 bits like m and t.
        {"columns, rows and rank of 9e17",
         [](CaseLine& c) {
             // The integer reader itself accepts this number, so the refusal comes from the 32-bit
             // bound and not from an overflow while reading.
             c.blocks[0].columns = c.blocks[0].rank = 900000000000000000LL;
             c.blocks[0].extra_rows = 0;
         },
         "integer out of range in certificate: columns"},
        {"rows beyond 32 bits", [](CaseLine& c) { c.blocks[0].extra_rows = 1LL << 32; },
         "integer out of range in certificate: rows"},
        {"columns beyond 32 bits in a skipped block",
         [](CaseLine& c) {
             c.blocks[1].proved = false;
             // Rank 0, nullity equal to columns and determinant 0 agree with each other, which
             // leaves the size as the only fault; the bound applies to blocks that are not
             // counted, too.
             c.blocks[1].columns = c.blocks[1].nullity = 1LL << 32;
             c.blocks[1].rank = 0;
             c.blocks[1].det = 0;
         },
         "integer out of range in certificate: columns"},
        {"rank above rows", [](CaseLine& c) { c.blocks[0].extra_rows = -1; },
         "impossible rank data: columns=9 rows=8 rank=9 nullity=0 det_mod_p=2"},
        {"a skipped block with nullity other than columns - rank",
         [](CaseLine& c) {
             c.blocks[1].proved = false;
             // With 9 columns and rank 4 the nullity should be 5, but the line still says 0.
             c.blocks[1].rank = 4;
             c.blocks[1].det = 0;
         },
         "impossible rank data: columns=9 rows=12 rank=4 nullity=0 det_mod_p=0"},
        {"a skipped block below full rank with a determinant",
         [](CaseLine& c) {
             c.blocks[1].proved = false;
             c.blocks[1].rank = 4;
             // The nullity now fits, 9 - 4 = 5, but the determinant is left at 2, and below full
             // rank it has to be 0.
             c.blocks[1].nullity = 5;
         },
         "impossible rank data: columns=9 rows=12 rank=4 nullity=5 det_mod_p=2"},
        {"a skipped block with negative rank",
         [](CaseLine& c) {
             c.blocks[1].proved = false;
             c.blocks[1].rank = -1;
             // Since 9 - (-1) = 10, the rule nullity = columns - rank alone would accept this
             // block.
             c.blocks[1].nullity = 10;
         },
         "impossible rank data: columns=9 rows=12 rank=-1 nullity=10 det_mod_p=2"},
        {"determinant 0 of a full-rank block", [](CaseLine& c) { c.blocks[0].det = 0; },
         "impossible rank data: columns=9 rows=12 rank=9 nullity=0 det_mod_p=0"},
        {"determinant not below the modulus", [](CaseLine& c) { c.blocks[0].det = 5; },
         "impossible rank data: columns=9 rows=12 rank=9 nullity=0 det_mod_p=5"},
        {"negative determinant", [](CaseLine& c) { c.blocks[0].det = -1; },
         "impossible rank data: columns=9 rows=12 rank=9 nullity=0 det_mod_p=-1"},
        {"one pivot-row label per pivot", [](CaseLine& c) { c.blocks[0].pivot_labels = 9; }, ""},
        {"a pivot-row label too few", [](CaseLine& c) { c.blocks[0].pivot_labels = 8; },
         "pivot-row list does not match the rank: 8 labels, rank 9"},
        {"an empty pivot-row list", [](CaseLine& c) { c.blocks[0].pivot_labels = 0; },
         "pivot-row list does not match the rank: 0 labels, rank 9"},
        {"fingerprint with other letters", [](CaseLine& c) { c.blocks[0].matrix_hash = "xyz"; },
         "fingerprint is not a 64-bit hexadecimal number: xyz"},
        {"fingerprint in upper case", [](CaseLine& c) { c.blocks[0].echelon_hash = "ABC"; },
         "fingerprint is not a 64-bit hexadecimal number: ABC"},
        {"fingerprint with a leading zero", [](CaseLine& c) { c.blocks[0].echelon_hash = "0abc"; },
         "fingerprint is not a 64-bit hexadecimal number: 0abc"},
        {"fingerprint beyond 64 bits", [](CaseLine& c) { c.blocks[0].matrix_hash = "10000000000000000"; },
         "fingerprint is not a 64-bit hexadecimal number: 10000000000000000"},
        {"empty pivot fingerprint", [](CaseLine& c) { c.blocks[0].pivot_hash = ""; },
         "fingerprint is not a 64-bit hexadecimal number: "},
        {"empty pivot fingerprint of a legacy line",
         [](CaseLine& c) {
             // An old line's stored fingerprint is the pivot hash behind a fixed prefix and so is
             // never empty; the pivot hash has to be checked by itself.
             c.legacy = true;
             c.blocks[0].pivot_hash = "";
         },
         "fingerprint is not a 64-bit hexadecimal number: "},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        Pellior p;
        auto lines = case_lines(QVX57);
        change.apply(lines[2]);  // m = 3
        p.write("cert.jsonl", certificate(lines, true));
        const auto r = p.run(3, 3, {"--profile", "qvx57", "cert.jsonl"});
        if (change.error.empty()) {
            expect_verified(r, 168);
        } else {
            expect_error(r, change.error);
            // Only the beginning of the place is compared, since some errors also name the case
            // and the block and others do not.
            EXPECT_NE(r.err.find("\n  in cert.jsonl line 4"), std::string::npos) << r.err;
        }
    }
    // An unproved line is not read beyond its case flag, so its modulus is not judged.
    Pellior p;
    auto lines = case_lines(PAIR_3_4);
    // The copy keeps the valid modulus and completes the set, while the original becomes the
    // unproved line with modulus 4.
    lines.push_back(lines[0]);
    lines[0].prime = 4;
    lines[0].proved = false;
    p.write("cert.jsonl", certificate(lines, true, 3, 4));
    expect_verified(p.run(3, 4, {"cert.jsonl"}), 1);
}

TEST(Pellior, ALineLongerThanAnySolverWritesEndsTheRunWithItsPlace) {
    // 64 x 2^20 is 67108864, the number that appears in the messages.
    const std::size_t limit = 64u << 20;
    Pellior p;
    // A file without line feeds stops at once instead of growing until memory runs out.
    expect_error(p.run(3, 4, {"/dev/zero"}), "certificate line longer than 67108864 bytes: /dev/zero line 1",
                 "  in /dev/zero line 1");
    // A line of exactly the limit is read (and skipped: it is no certificate line); one more byte is not.
    p.write("long.jsonl", certificate(PAIR_3_4) + std::string(limit, ' ') + "\n");
    // The long line is made of blanks and still counts as non-empty, which proves that it was read
    // to its end and then skipped.
    const auto r = p.run(3, 4, {"long.jsonl"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, verified(1));
    EXPECT_EQ(r.err, "WARNING: long.jsonl: 1 non-empty line(s) skipped, not run headers or case lines\n");
    p.write("long.jsonl", certificate(PAIR_3_4) + std::string(limit + 1, ' ') + "\n");
    expect_error(p.run(3, 4, {"long.jsonl"}), "certificate line longer than 67108864 bytes: long.jsonl line 3",
                 "  in long.jsonl line 3");
}

TEST(Pellior, EveryErrorSaysWhere) {
    Pellior p;
    p.write("baseline.jsonl", certificate(BASELINE));
    // A baseline set judged as another profile: the first block it does not require.
    expect_error(p.run(3, 3, {"--profile", "qvx27", "baseline.jsonl"}), "unexpected case/block in certificate set",
                 "  in baseline.jsonl line 6, case m=5 t=2, block orbit=00 epsilon=-1: the profile does not "
                 "require this block of the pair (3,3)");
    // A field missing in the third block of a line: the case and the block as far as they were read.
    auto lines = case_lines(PAIR_2_6);
    std::string broken = case_json(lines[0]);
    // The first c1 label belongs to the third block, after c0 with both epsilons. Searching for
    // "rows" from there renames the key of this block only. The later blocks keep theirs, so the
    // expected error also shows that a field is not borrowed from the next block.
    const std::size_t third = broken.find("\"character_orbit\":\"c1\"");
    broken.replace(broken.find("\"rows\":", third), 7, "\"lines\":");
    // The empty line between header and case is counted, which makes the case line number 3.
    p.write("broken.jsonl", header_json(2, 6, 5) + "\n\n" + broken + "\n");
    expect_error(p.run(2, 6, {"broken.jsonl"}), "missing JSON field: rows",
                 "  in broken.jsonl line 3, case m=3 t=3, block orbit=c1 epsilon=-1");
    // A label that is no printable text is shown with '?' and cut short.
    lines[0].blocks[0].orbit = std::string("\x1b[2J") + std::string(50, 'x');
    // The label is outside the required set as well, so the expected message shows that the kind
    // of proof is judged before the set.
    lines[0].blocks[0].proof = "diagonal-triangular";
    p.write("odd.jsonl", certificate(lines, false, 2, 6));
    expect_error(p.run(2, 6, {"odd.jsonl"}), "aggregator accepts only exact full-mode blocks",
                 "  in odd.jsonl line 1, case m=3 t=3, block orbit=?[2J" + std::string(36, 'x') +
                     "... epsilon=-1: its proof is \"diagonal-triangular\"; the set must come from ostrel --mode full");
}

// ---- Command line ------------------------------------------------------------

TEST(Pellior, CommandLineRulesInOrder) {
    Pellior p;
    p.write("cert.jsonl", certificate(PAIR_3_4));
    // A directory tests the difference between an operand that cannot be opened and one that opens
    // but cannot be read.
    std::filesystem::create_directory(p.dir / "folder");
    const std::string w38 = "WARNING: qvx38 is a historical exact alias of qvx57 (168 required shards).\n";
    const std::string w23 = "WARNING: qvx23 is a historical intermediate profile retained for reproducibility.\n";
    const std::string cli = "\n  in the command line\n";
    const auto not_integer = [](const std::string& value) {
        return "\n  in the command line: --degrees \"" + value + "\" is not a decimal integer\n";
    };
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string out = "";
    };
    // The rows fix the order of the checks: usage, then the degrees, the presence of profile and
    // file, the profile's name, the limit to cubic pairs, the pair itself, and last the files. For
    // example, 4 4 with qvx57 breaks two rules and reports the cubic one. A profile's warning is
    // printed before the files are opened.
    const std::vector<Case> cases = {
        {{}, 2, USAGE},
        {{"--degrees", "3", "4"}, 2, USAGE},
        {{"--degree", "3", "4", "cert.jsonl"}, 2, USAGE},
        {{"cert.jsonl", "--degrees", "3", "4"}, 2, USAGE},
        {{"--degrees", "x", "4", "cert.jsonl"}, 2, "ERROR: stoi: no conversion" + not_integer("x")},
        {{"--degrees", "3", "", "cert.jsonl"}, 2, "ERROR: stoi: no conversion" + not_integer("")},
        {{"--degrees", "3", "-", "cert.jsonl"}, 2, "ERROR: stoi: no conversion" + not_integer("-")},
        // The whole word must be the number: 3.9 and 3abc are no degree 3.
        {{"--degrees", "3.9", "3abc", "cert.jsonl"}, 2, "ERROR: stoi: no conversion" + not_integer("3.9")},
        {{"--degrees", "3", "4abc", "cert.jsonl"}, 2, "ERROR: stoi: no conversion" + not_integer("4abc")},
        {{"--degrees", "3", "4 ", "cert.jsonl"}, 2, "ERROR: stoi: no conversion" + not_integer("4 ")},
        {{"--degrees", "3", "2147483648", "cert.jsonl"},
         2,
         "ERROR: stoi: out of range\n  in the command line: --degrees \"2147483648\" is not a 32-bit integer\n"},
        {{"--degrees", "-99999999999", "4", "cert.jsonl"},
         2,
         "ERROR: stoi: out of range\n  in the command line: --degrees \"-99999999999\" is not a 32-bit integer\n"},
        // The degrees are converted before the profile arguments are looked at.
        {{"--degrees", "x", "4", "--profile"}, 2, "ERROR: stoi: no conversion" + not_integer("x")},
        {{"--degrees", "3", "3", "--profile"}, 2, "ERROR: missing profile or certificate file" + cli},
        {{"--degrees", "3", "3", "--profile", "qvx57"}, 2, "ERROR: missing profile or certificate file" + cli},
        {{"--degrees", "3", "3", "--profile", "bogus", "cert.jsonl"}, 2, "ERROR: invalid profile" + cli},
        {{"--degrees", "3", "3", "--profile", "QVX57", "cert.jsonl"}, 2, "ERROR: invalid profile" + cli},
        {{"--degrees", "4", "4", "--profile", "bogus", "cert.jsonl"}, 2, "ERROR: invalid profile" + cli},
        {{"--degrees", "4", "4", "--profile", "qvx57", "cert.jsonl"},
         2,
         "ERROR: non-baseline profiles are cubic-only" + cli},
        {{"--degrees", "3", "4", "--profile", "qvx38", "cert.jsonl"},
         2,
         "ERROR: non-baseline profiles are cubic-only" + cli},
        {{"--degrees", "4", "4", "cert.jsonl"}, 2, "ERROR: unsupported degree pair" + cli},
        {{"--degrees", "4", "4", "--profile", "baseline", "cert.jsonl"}, 2, "ERROR: unsupported degree pair" + cli},
        {{"--degrees", "3", "3", "--profile", "qvx38", "absent.jsonl"},
         2,
         w38 + "ERROR: cannot open certificate: absent.jsonl\n  in absent.jsonl\n"},
        {{"--degrees", "3", "3", "--profile", "qvx23", "./absent dir/x"},
         2,
         w23 + "ERROR: cannot open certificate: ./absent dir/x\n  in ./absent dir/x\n"},
        {{"--degrees", "3", "4", "folder"}, 2, "ERROR: cannot read certificate: folder\n  in folder\n"},
        // --help, -h and --version only as the first argument; later they name files.
        {{"--help"}, 0, "", USAGE},
        {{"-h", "--degrees", "3", "4", "cert.jsonl"}, 0, "", USAGE},
        {{"--version"}, 0, "", "pellior " FV_PROJECT_VERSION "\n"},
        {{"--degrees", "3", "4", "--help"}, 2, "ERROR: cannot open certificate: --help\n  in --help\n"},
        // The conversion skips leading blanks and takes a sign.
        {{"--degrees", " +3", "4", "cert.jsonl"}, 0, "", verified(1)},
        {{"--degrees", "4", "3", "--profile", "baseline", "cert.jsonl"}, 0, "", verified(1)},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Brackets make an empty argument or a trailing blank visible in the trace, for example
        // [3][][cert.jsonl].
        for (const auto& a : c.args) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        // Calls the overload that adds nothing, so that a row controls the command line from its
        // first word.
        const auto r = p.run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, c.out);
    }
}

}  // namespace
