/*
 * Hands the whole run to program_entry and returns its exit code.
 */
#include "app/globals.h"

int main() {
  return program_entry();
}
