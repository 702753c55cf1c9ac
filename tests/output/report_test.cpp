/*
 * Pins the plain text report: the header of a run, and for each case a table, a line per proved
 * block and a verdict. Whole strings are compared, so column widths and blank lines count too. A
 * full block fills one table row and a diagonal block one row per layer.
 */
#include "output/report.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "driver/options.hpp"
#include "driver/profiles.hpp"
#include "model/curve_config.hpp"
#include "output/sample_blocks.hpp"

namespace {

// Repeated in the table of each case, not in the run header. The expected texts start with a
// std::string because two character pointers cannot be added.
const char* const HEADER = "chi  eps  method                 rows  columns  rank  nullity  det  seconds  result\n";

TEST(Report, HeaderOfTheDefaultRun) {
    std::ostringstream out;
    const fv::CurveConfig config = fv::curve_config(3, 3);
    // The field line is F_5 although no argument names the prime, so this relies on the modulus in
    // force being 5.
    fv::write_human_header(
        out, {fv::mode_name(fv::Mode::automatic), "baseline", fv::finite_range_description(config, "baseline")},
        config);
    EXPECT_EQ(out.str(),
              "FINITE VANISHING VERIFICATION FOR TWO PLANE-CURVE COMPONENTS\n"
              "A=1X^3+2Y^3+1Z^3, B=2X^3+1Y^3+1Z^3\n"
              "Target: H^0(P^2,E_{2,m}T^*(log(A+B)) tensor O(-t))=0\n"
              "Finite range: minimal twists t=ceil(m/4), 1<=m<=12\n"
              "Field: F_5\n"
              "Mode: auto\n"
              "\n");
}

// Each row is judged by itself: 14 of 15 columns is UNRESOLVED, while the layers around it are
// ZERO. The Voir line needs the whole block proved, so only block 00 gets one, and a single
// unproved block settles the verdict.
TEST(Report, MixedCaseIsNotProved) {
    std::ostringstream out;
    fv::write_human_case(
        out, fv::case_result(7, 2, {fvtest::proved_full(), fvtest::deficient_diagonal(), fvtest::unproved_full()}));
    EXPECT_EQ(out.str(),
              std::string("CASE (m,t)=(7,2)\n") + HEADER +
                  " 00   -1  full                     120      118   118        0    3    0.123  ZERO\n"
                  "Voir_7_2_chi00_epsminus := 0;\n"
                  " 01    1  diagonal k=2              10        8     8        0    4    0.001  ZERO\n"
                  " 01    1  diagonal k=1              20       15    14        1    0    0.250  UNRESOLVED\n"
                  " 01    1  diagonal k=0              30       22    22        0    2 1234.500  ZERO\n"
                  " 12    1  full                       5        6     5        1    0    0.000  UNRESOLVED\n"
                  "CASE RESULT: NOT PROVED\n"
                  "\n");
}

// Epsilon 0 is printed as 0 in the table but as epsnone in the Voir name. Both cases go to one
// stream, where the closing blank line keeps them apart.
TEST(Report, BlocksWithoutInvolutionSayNone) {
    std::ostringstream out;
    fv::write_human_case(out, fv::case_result(3, 1, {fvtest::unsplit_block()}));
    fv::write_human_case(out, fv::case_result(4, 2, {fvtest::character_block()}));
    EXPECT_EQ(out.str(), std::string("CASE (m,t)=(3,1)\n") + HEADER +
                             "all    0  full                    1400     1365  1365        0    1    2.000  ZERO\n"
                             "Voir_3_1_chiall_epsnone := 0;\n"
                             "CASE RESULT: VANISHING PROVED\n"
                             "\n"
                             "CASE (m,t)=(4,2)\n" +
                             HEADER +
                             " c0    0  diagonal k=0               7        7     7        0    6    0.500  ZERO\n"
                             "Voir_4_2_chic0_epsnone := 0;\n"
                             "CASE RESULT: VANISHING PROVED\n"
                             "\n");
}

// Numbers too wide for their column are written in full, not cut, so 12345678, 1234567890 and
// 1234567890 run together without a space. Seconds have three decimals, which turns 0.0004 into
// 0.000.
TEST(Report, WideValuesOverflowAndDiagonalProofSaysPlus) {
    fv::BlockResult b =
        fvtest::diagonal_block({2, 2, "22"}, 1, {{0, fvtest::rank(12345678, 1234567890, 1234567890, -1, 0.0004)}});
    std::ostringstream out;
    fv::write_human_case(out, fv::case_result(0, 0, {b}));
    EXPECT_EQ(out.str(),
              std::string("CASE (m,t)=(0,0)\n") + HEADER +
                  " 22    1  diagonal k=0         1234567812345678901234567890        0   -1    0.000  ZERO\n"
                  "Voir_0_0_chi22_epsplus := 0;\n"
                  "CASE RESULT: VANISHING PROVED\n"
                  "\n");
}

// Without blocks the table head is still written, and the verdict is positive because no block
// failed.
TEST(Report, EmptyCaseIsProved) {
    std::ostringstream out;
    fv::write_human_case(out, fv::case_result(1, 1, {}));
    EXPECT_EQ(out.str(), std::string("CASE (m,t)=(1,1)\n") + HEADER + "CASE RESULT: VANISHING PROVED\n\n");
}

}  // namespace
