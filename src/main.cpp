#include "platform/huge_pages.hpp"
#include "shell/run.hpp"

int main(int argc, char** argv) {
  zelmar::platform::use_huge_page_malloc(argv);
  zelmar::shell::run(argc, argv);
}
