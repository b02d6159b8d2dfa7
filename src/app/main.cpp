// Entry point of the quorvin server.
int main() { return 0; }
