// Start-up sequence: written by the window's owner.
int main() { return 0; }
