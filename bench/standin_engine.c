/* The stand-in engine of the warm-launch benchmark: does nothing and exits at
   once, so the measurement is the launcher's own cost. Linked statically. */
int main(void) { return 0; }
