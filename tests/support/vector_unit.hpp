// Runs the fast engine's kernels on one vector unit, for the tests that try
// each unit in turn.
#pragma once

#include "matrix/fast/kernels.hpp"

namespace fvtest {

// Makes the kernels use one vector unit while it lives.
class UnitGuard {
public:
    explicit UnitGuard(fv::VectorUnit unit) : saved_(fv::vector_unit()) { fv::use_vector_unit(unit); }
    ~UnitGuard() { fv::use_vector_unit(saved_); }
    UnitGuard(const UnitGuard&) = delete;
    UnitGuard& operator=(const UnitGuard&) = delete;

private:
    fv::VectorUnit saved_;
};

}  // namespace fvtest
