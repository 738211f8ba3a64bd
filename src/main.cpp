/*
 * Hands the command line on; a normal return exits with 0.
 */
#include "shell/run.hpp"

int main(int argc, char** argv) { zelmar::shell::run(argc, argv); }
