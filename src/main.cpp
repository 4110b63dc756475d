// zarn: the serial communications program.
#include <string>
#include <vector>

#include "app/host_platform.h"

int main(int argc, char** argv) {
  return app::RunZarn(std::vector<std::string>(argv + 1, argv + argc));
}
