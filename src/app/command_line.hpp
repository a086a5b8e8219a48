// The program's entry: reads the command line and runs the given build of the product.
// The delivered program and the builds made for tests differ only in the product.
#pragma once

#include "update/config.hpp"

namespace vorpex::app {

int main_with(int argc, char** argv, update::Product product);

}  // namespace vorpex::app
