#include <iostream>
#include <string>
#include <vector>

#include "app/program.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    return orvia::runOrviaMac(arguments, std::cout, std::cerr);
}
