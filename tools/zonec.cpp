// zonec: repairs the texture names of a compiled map.
int main() { return 0; }
