// Basis atoms and basis vectors: the unknowns of every matrix.
#pragma once

#include <vector>

namespace fv {

// The basis monomial j0^a j1^b j2^k X^x Y^y Z^(e_k - x - y) with its
// coefficient inside its basis vector; always a + b = m - 3k.
struct Atom {
    int k = 0;
    int a = 0;
    int b = 0;
    int x = 0;
    int y = 0;
    int coeff = 1;
};

// One matrix column: one atom, or an atom and its involution image.
struct BasisVector {
    std::vector<Atom> atoms;
};

// The involution: (k, b, a, y, x, coeff).
Atom sigma_atom(const Atom& a);

}  // namespace fv
