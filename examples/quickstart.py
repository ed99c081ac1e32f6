import kestrin

print("kestrin", kestrin.__version__)
