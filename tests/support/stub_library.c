// SPDX-License-Identifier: GPL-3.0-or-later
/* Stands in for a system library in the tests: it loads, and has none of
   the functions the program looks for in it. */
int zbStubLibrary(void) { return 0; }
