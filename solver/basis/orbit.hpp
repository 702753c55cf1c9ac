// Symmetry blocks: character orbits of the (3,3) configuration, orbits of a
// cyclic group under negation, and plain cyclic characters.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace fv {

struct Orbit {
    int chi1 = 0;       // the character the block selects
    int chi2 = 0;       // its involution partner (equal to chi1 for a self-paired orbit)
    std::string label;  // display label; empty means derived by name()

    // The label; else "all" when a character is negative; else chi1 then chi2 in decimal.
    std::string name() const;
};

// The six orbits of the (3,3) configuration: 00, 11, 22, 01, 02, 12.
extern const std::array<Orbit, 6> ORBITS;

// The one orbit of a pair without symmetry: every atom, named "all".
extern const Orbit ALL_ATOMS;

// c0, then cj = (j, n - j) while 2j < n, then c(n/2) = (n/2, n/2) for even n.
std::vector<Orbit> cyclic_orbits(int n);

// cj = (j, j) for j = 0 .. n - 1.
std::vector<Orbit> cyclic_characters(int n);

}  // namespace fv
