/*
 * Runs a program's entry function and turns exceptions into an error line and status 2. Output is
 * finished inside the try block, so a failed write also replaces the status that run returned.
 */
#include "driver/guarded_main.hpp"

#include <exception>
#include <iostream>

#include "driver/standard_streams.hpp"

namespace fv {

int guarded_main(int (*run)(int, char**), int argc, char** argv) {
    try {
        open_standard_descriptors();
        const int status = run(argc, argv);
        finish_standard_output();
        return status;
    } catch (const std::exception& e) {
        // Whatever reached standard output stays before the error line.
        std::cout.flush();
        std::cerr << "ERROR: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "ERROR: unknown failure\n";
    }
    return 2;
}

}  // namespace fv
