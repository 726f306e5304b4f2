// A program built out of tree against an installed morvane, through the CMake
// package or through pkg-config: it includes both headers and calls the
// library through each.
#include <morvane.h>

#include <cstdio>
#include <morvane.hpp>
#include <vector>

int main() {
  // One standardised column over two rows: z = (3·1 + 1·(−1)) / 2 = 1.
  const std::vector<double> X{1.0, -1.0};
  std::vector<double> r{3.0, 1.0}, beta{0.0};
  morvane::lasso(morvane::matrix_view(X, 2, 1), r, beta, 0.0, 10, 0.0);
  const bool ok = soft(3.0, 1.0) == 2.0 && beta[0] == 1.0 && r[0] == 2.0 && r[1] == 2.0;
  std::printf("morvane %d.%d.%d: beta = %g, %s\n", MORVANE_VERSION_MAJOR, MORVANE_VERSION_MINOR,
              MORVANE_VERSION_PATCH, beta[0], ok ? "ok" : "WRONG");
  return ok ? 0 : 1;
}
