// The benchmark's launch target: a program that ends at once, so that a start
// measures the launcher and not the application.
int main()
{
    return 0;
}
