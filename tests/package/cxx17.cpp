// Included under -std=c++17 by cxx17.cmake: morvane.hpp must stop with its
// one message that C++20 is needed, not with errors from inside the header.
#include <morvane.hpp>

int main() { return 0; }
