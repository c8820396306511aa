// Does nothing: the start-up yardstick, exec'd as the door would be.
int main() { return 0; }
