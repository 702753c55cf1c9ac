// ostrel: proves finite vanishing cases by exact linear algebra over F_p.
#include <iostream>

int main() {
    std::cerr << "ERROR: not built yet\n";
    return 2;
}
