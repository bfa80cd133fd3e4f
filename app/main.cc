// Entry point of the weather program.
// SPDX-License-Identifier: MIT
#include "app/run.h"

int main(int argc, char** argv) {
  return app::run(argc, argv);
}
