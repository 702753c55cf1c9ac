// ostrel-export as a process: the files it writes, read back, describe the
// very matrix that ostrel certifies (same counts, same matrix_hash recomputed
// from the files), and bad command lines end with an ERROR line and status 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "arith/field.hpp"
#include "basis/blocks.hpp"
#include "block_matrix.hpp"
#include "matrix/reference/rank.hpp"
#include "model/context.hpp"
#include "model/curve_config.hpp"
#include "support/process.hpp"
#include "tool_files.hpp"

namespace {

using fvtest::lines_of;
using fvtest::read_file;
using fvtest::run_process;
using fvtest::ScratchDir;

// One row of the parameter table shared by both ExportedBlock tests. The rows below fill it by
// position, so a new or moved field shifts every initializer.
struct BlockCase {
    int d1, d2, m, t, prime;
    std::string orbit;  // empty for the unsplit (3,4) block
    // 0 means the option is not passed at all; otherwise -1 or 1. The degree-one pairs take an
    // orbit but refuse --epsilon, so their rows carry 0.
    int epsilon;
    std::string mode;
    int layer;  // diagonal layer, -1 for the full matrix
};

// Builds the options that the exporter and fvtest::certify both receive, so the two describe the
// same block. The layer is deliberately absent: the exporter tests add --layer themselves, while
// certify gets the whole block and the wanted layer is picked from its result by k.
std::vector<std::string> block_args(const BlockCase& c) {
    std::vector<std::string> a{"--degrees",
                               std::to_string(c.d1),
                               std::to_string(c.d2),
                               "--m",
                               std::to_string(c.m),
                               "--t",
                               std::to_string(c.t),
                               "--prime",
                               std::to_string(c.prime),
                               "--mode",
                               c.mode};
    // An empty orbit drops the option instead of passing an empty string, because the unsplit
    // (3,4) block is refused when --orbit is given.
    if (!c.orbit.empty()) a.insert(a.end(), {"--orbit", c.orbit});
    if (c.epsilon != 0) a.insert(a.end(), {"--epsilon", std::to_string(c.epsilon)});
    return a;
}

// The columns of the block as the generators list them, in the text of PREFIX.cols.
std::vector<std::string> expected_column_lines(const BlockCase& c) {
    const fv::CurveConfig config = fv::curve_config(c.d1, c.d2);
    const fv::Block block = fvexport::find_block(config, c.orbit, c.epsilon);
    // Layer 0 is a real layer, so the test is >= 0 and not a truth test; -1 becomes nullopt, which
    // asks for the columns of the whole block.
    const std::optional<int> layer = c.layer >= 0 ? std::optional<int>(c.layer) : std::nullopt;
    std::vector<std::string> lines;
    for (const fv::BasisVector& v : fv::block_columns(config, c.m, block, layer)) {
        std::string line;
        // Each atom becomes "(k,a,b,x,y,coeff)" and a single space separates it from the one
        // before, so a vector of two atoms gives "(...) (...)" with no space at either end. The
        // test compares these strings exactly, so spacing and atom order both matter.
        for (const fv::Atom& a : v.atoms)
            line += (line.empty() ? "(" : " (") + std::to_string(a.k) + "," + std::to_string(a.a) + "," +
                    std::to_string(a.b) + "," + std::to_string(a.x) + "," + std::to_string(a.y) + "," +
                    std::to_string(a.coeff) + ")";
        lines.push_back(line);
    }
    return lines;
}

// A readable name such as d3_3_m2_t1_p5_00_minus_full, for the test list.
std::string block_name(const BlockCase& c) {
    // Googletest accepts only letters, digits and underscores in a parameter name, and each name
    // must be unique within the suite. That is why epsilon -1 is spelled _minus. The case {1, 8,
    // 3, 1, 5, "c3", 0, "diagonal", 0} becomes d1_8_m3_t1_p5_c3_diagonal_k0: no sign part for
    // epsilon 0, but a _k0 for layer 0.
    std::ostringstream s;
    s << "d" << c.d1 << "_" << c.d2 << "_m" << c.m << "_t" << c.t << "_p" << c.prime << "_"
      << (c.orbit.empty() ? std::string("all") : c.orbit);
    if (c.epsilon != 0) s << (c.epsilon > 0 ? "_plus" : "_minus");
    s << "_" << c.mode;
    if (c.layer >= 0) s << "_k" << c.layer;
    return s.str();
}
// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BlockCase; without it a failing case would be printed as raw bytes.
void PrintTo(const BlockCase& c, std::ostream* out) { *out << block_name(c); }

// The fixture holds no state; it only ties the parameter type to the two TEST_P bodies, each of
// which runs once per row of the table.
class ExportedBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ExportedBlock, FilesReadBackToTheCertifiedMatrix) {
    const BlockCase& c = GetParam();
    ScratchDir dir;
    std::vector<std::string> args = block_args(c);
    if (c.layer >= 0) args.insert(args.end(), {"--layer", std::to_string(c.layer)});
    args.insert(args.end(), {"--output", "blk"});
    const auto exported = run_process(OSTREL_EXPORT_BIN, args, dir.path());
    // An assertion, not an expectation: everything after it reads files that exist only if the
    // export succeeded.
    ASSERT_EQ(exported.status, 0) << exported.err;

    const std::vector<fvtest::CertifiedBlock> blocks = fvtest::certify(dir, block_args(c));
    ASSERT_EQ(blocks.size(), 1u);
    // Starts with an empty hash and is replaced only when a matrix has the wanted k, where -1
    // stands for the full matrix. If none matches, the hash stays empty and the assertion after
    // the loop stops the test before any comparison.
    fvtest::CertifiedMatrix certified;
    for (const fvtest::CertifiedMatrix& x : blocks[0].matrices)
        if (x.k == c.layer) certified = x;
    ASSERT_FALSE(certified.matrix_hash.empty());

    const fvtest::FileMatrix mtx = fvtest::read_matrix_market(dir / "blk.mtx");
    const fvtest::FileMatrix sms = fvtest::read_sms(dir / "blk.sms");
    // The integer quotient m/3 is the highest layer index: m = 4 gives 1, hence layers 0 and 1.
    // The reader is given it along with the file.
    const std::vector<std::uint64_t> keys = fvtest::read_row_keys(dir / "blk.rows", c.m / 3);
    const std::vector<std::string> cols = lines_of(read_file(dir / "blk.cols"));

    EXPECT_EQ(mtx.rows, certified.rows);
    EXPECT_EQ(mtx.columns, certified.columns);
    EXPECT_EQ(keys.size(), certified.rows);
    // Compares whole vectors, so the column order is checked as well as the text; column i of the
    // matrix must be line i of the .cols file.
    EXPECT_EQ(cols, expected_column_lines(c));
    EXPECT_EQ(sms.rows, mtx.rows);
    EXPECT_EQ(sms.columns, mtx.columns);
    // The entries are compared in file order, so the range and order checks made below on the SMS
    // entries hold for the Matrix Market file too.
    EXPECT_EQ(sms.entries, mtx.entries);
    // Sorted alone would accept equal neighbours such as 3, 3. Once the keys are sorted any
    // duplicates are adjacent, so adjacent_find finding none makes the order strict.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()) && std::adjacent_find(keys.begin(), keys.end()) == keys.end())
        << "row keys must ascend strictly";
    std::vector<bool> row_used(mtx.rows, false);
    for (std::size_t i = 0; i < sms.entries.size(); ++i) {
        const fvtest::FileEntry& e = sms.entries[i];
        // Indices are zero-based once read: with 74 rows the last valid row is 73.
        ASSERT_LT(e.row, sms.rows);
        ASSERT_LT(e.column, sms.columns);
        // Values are nonzero residues in 1..p-1, so for prime 5 only 1 to 4 pass; a stored zero or
        // a negative representative fails.
        EXPECT_TRUE(e.value >= 1 && e.value < c.prime) << e.value;
        row_used[e.row] = true;
        // Entries must ascend by row, then by column within a row. (2,7) followed by (3,0) passes,
        // while (2,7) followed by (2,7) fails, so a repeated position is caught as well.
        if (i > 0) {
            const fvtest::FileEntry& p = sms.entries[i - 1];
            EXPECT_TRUE(p.row < e.row || (p.row == e.row && p.column < e.column)) << "entry " << i;
        }
    }
    EXPECT_EQ(std::count(row_used.begin(), row_used.end(), false), 0) << "every row holds an entry";

    // The hash takes in the row keys as well as the entries, so it ties the .rows file to the
    // matrix file.
    const std::string hash = fvtest::hex_of(fvtest::file_matrix_hash(mtx, keys));
    EXPECT_EQ(hash, certified.matrix_hash);
    EXPECT_NE(exported.out.find("rows=" + std::to_string(certified.rows) +
                                " nonzeros=" + std::to_string(mtx.entries.size()) + " matrix_hash=" + hash + "\n"),
              std::string::npos)
        << exported.out;
}

// --pivots ranks with the fast engine: rank, nullity and pivot_hash (which
// hashes the pivot rows in the order found) as the reference engine gives
// them for the same matrix, computed here.
TEST_P(ExportedBlock, PivotsAsTheReferenceEngineFindsThem) {
    const BlockCase& c = GetParam();
    ScratchDir dir;
    std::vector<std::string> args = block_args(c);
    if (c.layer >= 0) args.insert(args.end(), {"--layer", std::to_string(c.layer)});
    args.push_back("--pivots");
    const auto exported = run_process(OSTREL_EXPORT_BIN, args, dir.path());
    ASSERT_EQ(exported.status, 0) << exported.err;

    const fv::CurveConfig config = fv::curve_config(c.d1, c.d2);
    // The modulus is a global of the library linked into this test process. It has to hold the
    // case's prime while the context is built, precomputed and ranked.
    fv::MODULUS = c.prime;
    const fv::Flavour flavour = c.mode == "full" ? fv::Flavour::full : fv::Flavour::diagonal;
    fv::Context ctx(c.m, c.t, config);
    ctx.precompute(flavour);
    const std::optional<int> layer = c.layer >= 0 ? std::optional<int>(c.layer) : std::nullopt;
    const fv::RankResult reference = fv::sparse_column_rank(
        ctx, fv::block_columns(config, c.m, fvexport::find_block(config, c.orbit, c.epsilon), layer), flavour, true);
    // Puts the global back to 5, so a case with prime 7 or 11 does not leave its modulus behind
    // for later tests in this process.
    fv::MODULUS = 5;
    // Nullity is columns minus rank: the (6,2) case with rank 92 of 93 columns must print
    // nullity=1. The newlines at both ends force a match of the complete line.
    EXPECT_NE(exported.out.find("\npivots rank=" + std::to_string(reference.rank) +
                                " nullity=" + std::to_string(reference.columns - reference.rank) +
                                " pivot_hash=" + fvtest::hex_of(reference.pivot_hash) + "\n"),
              std::string::npos)
        << exported.out;
}

INSTANTIATE_TEST_SUITE_P(Blocks, ExportedBlock,
                         ::testing::Values(BlockCase{3, 3, 2, 1, 5, "00", -1, "full", -1},  // the worked example
                                           BlockCase{3, 3, 4, 1, 5, "12", 1, "full",
                                                     -1},  // two layers, lower triangular
                                           BlockCase{3, 3, 3, 1, 5, "11", -1, "diagonal", 1},  // a deficient layer
                                           BlockCase{3, 4, 2, 1, 5, "", 0, "full", -1},        // the unsplit block
                                           BlockCase{2, 5, 3, 2, 7, "c1", 1, "full", -1},
                                           BlockCase{6, 2, 3, 3, 5, "c0", -1, "full", -1},    // rank 92 of 93
                                           BlockCase{1, 8, 3, 1, 5, "c3", 0, "diagonal", 0},  // tagged rows
                                           BlockCase{1, 9, 2, 1, 11, "c4", 0, "full", -1}),
                         [](const ::testing::TestParamInfo<BlockCase>& info) { return block_name(info.param); });

// Pins known numbers for one small block. The command line gives neither --degrees nor --prime, so
// the first output line also fixes the defaults, (3,3) and 5.
TEST(Export, SummaryMatchesTheCertificate) {
    ScratchDir dir;
    const std::vector<std::string> block{"--m", "2", "--t", "1", "--orbit", "00", "--epsilon", "-1", "--mode", "full"};
    std::vector<std::string> args = block;
    args.push_back("--pivots");
    const auto r = run_process(OSTREL_EXPORT_BIN, args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // Checked before certify is handed the same directory, so the listing reflects the exporter
    // alone.
    EXPECT_TRUE(dir.entries().empty()) << "no file without --output or --png";
    const std::vector<fvtest::CertifiedBlock> blocks = fvtest::certify(dir, block);
    ASSERT_EQ(blocks.size(), 1u);
    const fvtest::CertifiedMatrix& c = blocks[0].matrices.at(0);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], "block pair=(3,3) m=2 t=1 prime=5 orbit=00 epsilon=-1 mode=full");
    // rfind with position 0 is a prefix test. The nonzero count is left open here, and the next
    // check takes up the line again at its hash.
    EXPECT_EQ(lines[1].rfind("matrix columns=12 rows=74 nonzeros=", 0), 0u) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" matrix_hash=d99b62be8d7cd0a8")) << lines[1];
    // The literal is checked against both programs, so a change that altered the two hashes in the
    // same way would still fail.
    EXPECT_EQ(c.matrix_hash, "d99b62be8d7cd0a8");
    EXPECT_EQ(lines[2], "pivots rank=12 nullity=0 pivot_hash=" + c.pivot_hash);
}

// Without --layer a diagonal block reports all its layers; m = 3 gives m/3 = 1, so layers 0 and 1
// and two matrices are expected.
TEST(Export, DiagonalBlockListsEveryLayerAsTheCertificateDoes) {
    ScratchDir dir;
    const std::vector<std::string> args{"--m", "3",         "--t", "1",      "--orbit",
                                        "11",  "--epsilon", "-1",  "--mode", "diagonal"};
    const auto r = run_process(OSTREL_EXPORT_BIN, args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<fvtest::CertifiedBlock> blocks = fvtest::certify(dir, args);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].matrices.size(), 2u);
    for (const fvtest::CertifiedMatrix& x : blocks[0].matrices) {
        // The text after k includes the following space and word, so k=1 could not match a line
        // for k=10.
        const std::string line = "layer k=" + std::to_string(x.k) + " columns=" + std::to_string(x.columns) +
                                 " rows=" + std::to_string(x.rows) + " nonzeros=";
        const std::size_t at = r.out.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << r.out;
        const std::string rest = r.out.substr(at, r.out.find('\n', at) - at);
        // 13 is the length of " matrix_hash=". What remains must equal the hash exactly, so
        // nothing may follow it on the line.
        EXPECT_EQ(rest.substr(rest.find(" matrix_hash=") + 13), x.matrix_hash);
    }
}

// The output prefix "out" makes the SMS file out.sms, which here is a link to plot.png. The first
// case meets the same file through the symlink; in the second, hard.png is a separate path even
// after links are resolved, so only the identity of the file itself reveals the clash.
TEST(Export, AnOutputThatIsAnotherOneThroughALinkIsRefusedAndNothingIsWritten) {
    ScratchDir dir;
    fvtest::write_file(dir / "plot.png", "kept");
    // A relative symlink target is resolved from the directory of the link, so this points to
    // plot.png inside the scratch directory.
    std::filesystem::create_symlink("plot.png", dir / "out.sms");
    std::filesystem::create_hard_link(dir / "plot.png", dir / "hard.png");
    for (const auto& [png, message] :
         {std::pair<std::string, std::string>{"plot.png", "SMS file and spy plot name the same file: out.sms"},
          {"hard.png", "SMS file and spy plot name the same file: out.sms"}}) {
        const auto r = run_process(
            OSTREL_EXPORT_BIN,
            {"--m", "3", "--t", "1", "--orbit", "00", "--epsilon", "1", "--output", "out", "--png", png}, dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "ERROR: " + message + "\n");
        // The listing has no out.mtx, out.cols or out.rows, so the refusal must come before the
        // first file is created. The content check that follows shows that plot.png was not
        // truncated through a link either.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"hard.png", "out.sms", "plot.png"}));
        EXPECT_EQ(read_file(dir / "plot.png"), "kept");
    }
}

TEST(Export, BadCommandLinesEndWithAnErrorLine) {
    // The message is stored without the "ERROR: " prefix and the final newline, which the loop
    // adds.
    struct Bad {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<std::string> block{"--m", "3", "--t", "1", "--orbit", "00", "--epsilon", "1"};
    // Appends to a valid block, so a row such as --m 21 gives the option twice and relies on the
    // later value winning.
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = block;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    // Some rows sit just past a rule. Prime 9 is odd but composite; --layer 2 exceeds m/3 = 1 for
    // m = 3; "12.9" and "5x" start with digits that std::stoi alone would accept as 12 and 5, so
    // the whole word has to be checked. The path ./x/../out.cols must count as out.cols although
    // no directory x exists.
    const std::vector<Bad> table{
        {{"--m", "3", "--t", "1"}, "a block of this pair needs --orbit"},
        {with({"--mode", "auto"}), "mode must be diagonal or full"},
        {with({"--prime", "9"}), "prime must be a prime different from 2 and 3"},
        {with({"--degrees", "4", "4"}), "supported degree pairs are (3,3), (3,4), (2,6), (2,5), (1,8), and (1,9)"},
        {with({"--degrees", "3", "4"}), "--orbit requires a configured finite symmetry"},
        {{"--degrees", "3", "4", "--m", "2", "--t", "1", "--mode", "diagonal"},
         "unequal-degree cases require --mode full"},
        {with({"--degrees", "1", "8"}), "the degree-one cyclic-character shards do not use --epsilon"},
        {{"--m", "3", "--t", "1", "--orbit", "00"}, "--orbit requires --epsilon -1 or 1"},
        {{"--m", "3", "--t", "1", "--epsilon", "1"}, "--epsilon requires --orbit"},
        {with({"--m", "21"}), "this audited build is bounded by m<=20 and t<=3"},
        {with({"--t", "0"}), "--m and --t must be given and positive"},
        {with({"--layer", "1"}), "--layer requires --mode diagonal"},
        {with({"--mode", "diagonal", "--layer", "2"}), "layer must be between 0 and m/3: 2"},
        {with({"--cell", "0"}), "cell must be between 1 and 32: 0"},
        {{"--m", "3", "--t", "1", "--orbit", "33", "--epsilon", "1"}, "requested symmetry orbit does not exist"},
        {with({"--output", ""}), "empty file name after --output"},
        {with({"--png"}), "missing option value"},
        {with({"--m", "x"}), "stoi: no conversion\n  in the command line: --m \"x\" is not a decimal integer"},
        {with({"--m", "12.9"}), "stoi: no conversion\n  in the command line: --m \"12.9\" is not a decimal integer"},
        {with({"--prime", "5x"}),
         "stoi: no conversion\n  in the command line: --prime \"5x\" is not a decimal integer"},
        {with({"extra"}), "unknown option: extra"},
        {with({"--output", "no/such/dir/blk"}), "cannot write file: no/such/dir/blk.mtx"},
        // Every file of its own, and none the program's own standard output or error.
        {with({"--output", "out", "--png", "out.mtx"}), "matrix file and spy plot name the same file: out.mtx"},
        {with({"--output", "out", "--png", "./x/../out.cols"}),
         "column-atom file and spy plot name the same file: out.cols"},
        {with({"--png", "/dev/stdout"}), "spy plot and standard output name the same file: /dev/stdout"},
        {with({"--png", "/proc/self/fd/2"}), "spy plot and standard error name the same file: /proc/self/fd/2"},
    };
    // Every row gets a fresh directory, so a file left by one cannot be blamed on another, and the
    // checks are expectations so that one failing row does not hide the rest.
    for (const Bad& bad : table) {
        ScratchDir dir;
        const auto r = run_process(OSTREL_EXPORT_BIN, bad.args, dir.path());
        EXPECT_EQ(r.status, 2) << bad.message;
        // Compares all of standard error, so an extra warning or usage text would fail as well.
        EXPECT_EQ(r.err, "ERROR: " + bad.message + "\n");
        EXPECT_TRUE(dir.entries().empty()) << bad.message;
    }
}

}  // namespace
