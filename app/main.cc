// Entry point of the weather program.
#include "app/run.h"

int main(int argc, char** argv) {
  return app::run(argc, argv);
}
