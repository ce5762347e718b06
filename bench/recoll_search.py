"""Recoll's searches in one process, through its Python API, for the scale
benchmark: recoll_search.py <configuration folder> <queries file> <exact 0|1>.
Runs every query twice (the first pass warms the caches), fetching the URL
of each of the first 25 hits, and prints one line per query of the second
pass: milliseconds and hits."""
import sys
import time

from recoll import recoll


def main():
    conf, path, exact = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
    with open(path, encoding="utf-8") as lines:
        queries = [line.rstrip("\n") for line in lines if line.strip()]
    db = recoll.connect(confdir=conf)
    for timed in (False, True):
        for text in queries:
            start = time.perf_counter()
            query = db.query()
            query.execute('"%s"' % text if exact else text)
            hits = 0
            for _ in range(min(query.rowcount, 25)):
                doc = query.fetchone()
                if doc is None:
                    break
                _ = doc.url
                hits += 1
            if timed:
                print("%.3f %d" % ((time.perf_counter() - start) * 1000.0, hits))


if __name__ == "__main__":
    main()
