// A program that links the libraries drovek-server-app links and ends at
// once: what loading them costs every start, before main runs.
int main() {
  return 0;
}
