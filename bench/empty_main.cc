// Does nothing and exits with status 0, as main does with no return statement.
int main() {}
