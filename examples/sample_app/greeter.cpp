// A DLL of the sample application, loaded from its plugins folder.
extern "C" __declspec(dllexport) const char *greet(void)
{
    return "hello from a DLL in a subdirectory";
}
