// The degree-pair configuration: the two curves, the symmetry that splits a
// case into blocks, and the divisibility rule of the column assembly.
#pragma once

#include <string>

namespace fv {

// How the symmetry of a pair splits a case into blocks.
enum class Symmetry {
    none,    // one block of every atom
    cubic,   // the six character orbits of the (3,3) configuration (ORBITS)
    cyclic,  // the cyclic group of order cyclic_order: orbits under negation, or plain characters
};

struct CurveConfig {
    int d1 = 0;                  // smaller degree: curve A
    int d2 = 0;                  // larger degree: curve B
    int a_coeff[3] = {0, 0, 0};  // X^d1, Y^d1, Z^d1 coefficients of A (unused for the conic)
    int b_coeff[3] = {0, 0, 0};  // X^d2, Y^d2, Z^d2 coefficients of B
    Symmetry symmetry = Symmetry::none;
    int cyclic_order = 0;       // n of the cyclic symmetry, 0 otherwise
    bool conic = false;         // A = XY + Z^2
    bool line = false;          // A = Y, B with its extra monomial; separate divisibility rows
    bool uses_epsilon = false;  // blocks are (orbit, involution eigenvalue) pairs

    // The two curve equations as one line, e.g. "A=1X^3+2Y^3+1Z^3, B=2X^3+1Y^3+1Z^3".
    std::string description() const;
};

// The configuration of the pair {a, b} (either order); error with the
// edition's supported-pairs message for any other pair.
CurveConfig curve_config(int a, int b);

// True when the edition supports the pair {a, b} (either order).
bool supported_pair(int a, int b);

}  // namespace fv
