// Entry point of the delivered program.
#include "app/command_line.hpp"
#include "app/updates.hpp"

int main(int argc, char** argv) { return vorpex::app::main_with(argc, argv, vorpex::app::delivered_product()); }
