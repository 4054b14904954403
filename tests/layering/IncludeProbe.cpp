// Compiled by the layering tests with one library's include path; includes only PROBE_HEADER.
#include PROBE_HEADER
