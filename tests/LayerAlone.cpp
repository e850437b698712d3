// Linked with one layer whole and the layers below it only: a call from the
// layer into a higher one has no definition here and fails the link.
int main() { return 0; }
