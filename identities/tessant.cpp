// tessant: checks the tangency and curvature identities in exact rational
// arithmetic. It takes no input; command-line arguments are ignored. Status 0
// with one line on standard output when every identity holds, status 1 with
// one line on standard error at the first failure of any kind.
#include <iostream>

#include "identities.hpp"

int main(int argc, char** argv) {
#ifdef TESSANT_FAULT_INJECTION
    if (argc > 1) injected_fault = argv[1];
#else
    (void)argc;
    (void)argv;
#endif
    try {
        run_identity_checks();
        std::cout << PASS_LINE;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "O3 IDENTITY CHECK FAILED: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "O3 IDENTITY CHECK FAILED: unknown error\n";
    }
    return 1;
}
