// Stands in for the command shell in the benchmark: ends at once with code 0,
// so a round trip measures the bridge, the runner and one process start.
int main() { return 0; }
