// The program's entry point. The window and the window-less modes come with the shell.
#include <cstdio>

int main() {
    std::puts("tarnwick: aucune page d’affichage n’est encore construite.");
    return 0;
}
