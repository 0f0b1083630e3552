// The floor of memsift-cli's start: a C++ program that does nothing, compiled and linked as
// memsift-cli is (bench/cli_startup.sh times both).
int main() { return 0; }
