/* Minimal reference for the whole-program benchmark: the least program that
 * makes the system calls Tarvex must make. It reads the path and the
 * threshold from standard input, reads the file in blocks of 8192 bytes, and
 * writes each kept record to standard output and to new.out and each pair
 * record to largest_pair.txt with one write call per record, doing as little
 * as possible between the calls (no free-form scanner, no formats, no units). */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define BLOCK 8192
#define LINE 200

static char buf[BLOCK + LINE + 2];
static size_t have, pos;
static int in_fd;
static int at_eof;

/* Next line (at most LINE characters kept); returns its length or -1 at end. */
static long next_line(char *out) {
    size_t n = 0;
    for (;;) {
        if (pos == have) {
            if (at_eof) return n ? (long)n : -1;
            ssize_t k = read(in_fd, buf, BLOCK);
            if (k <= 0) {
                at_eof = 1;
                return n ? (long)n : -1;
            }
            have = (size_t)k;
            pos = 0;
        }
        char *nl = memchr(buf + pos, '\n', have - pos);
        size_t take = nl ? (size_t)(nl - (buf + pos)) : have - pos;
        if (n < LINE) memcpy(out + n, buf + pos, take < LINE - n ? take : LINE - n);
        n += take;
        pos += take;
        if (nl) {
            pos++;
            break;
        }
    }
    if (n > LINE) n = LINE;
    if (n && out[n - 1] == '\r') n--;
    return (long)n;
}

/* Coefficient from character 18 on: [-]digits[.digits]; 0 when there is none. */
static int coefficient(const char *l, long n, double *v) {
    long i = 17;
    while (i < n && l[i] == ' ')
        i++;
    if (i >= n) return 0;
    int neg = 0;
    if (l[i] == '-') neg = 1, i++;
    if (i >= n || (l[i] < '0' || l[i] > '9')) return 0;
    double x = 0, scale = 1;
    while (i < n && l[i] >= '0' && l[i] <= '9')
        x = x * 10 + (l[i++] - '0');
    if (i < n && l[i] == '.') {
        i++;
        while (i < n && l[i] >= '0' && l[i] <= '9')
            x = x * 10 + (l[i++] - '0'), scale *= 10;
    }
    if (i < n && l[i] != ' ') return 0;
    *v = neg ? -x / scale : x / scale;
    return 1;
}

static long number(const char *l, long n, long *i) {
    long v = 0;
    while (*i < n && l[*i] == ' ')
        (*i)++;
    while (*i < n && l[*i] >= '0' && l[*i] <= '9')
        v = v * 10 + (l[(*i)++] - '0');
    return v;
}

static void put(int fd, const char *p, size_t n) {
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) exit(38);
        p += w;
        n -= (size_t)w;
    }
}

int main(void) {
    char path[LINE + 1], ans[64], line[LINE + 2], rec[LINE + 2];
    if (!fgets(path, sizeof path, stdin) || !fgets(ans, sizeof ans, stdin)) return 24;
    path[strcspn(path, "\n")] = 0;
    double thresh = atof(ans);
    in_fd = open(path, O_RDONLY);
    if (in_fd < 0) return 29;
    long n;
    while ((n = next_line(line)) >= 0) {
        line[n] = 0;
        if (strstr(line, " Excitation energies and oscillator strengths")) break;
    }
    if (n < 0) return 24;
    int out = open("new.out", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int pairs = open("largest_pair.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    long state = 0, occ = 0, virt = 0;
    while ((n = next_line(line)) >= 0) {
        line[n] = 0;
        if (!strstr(line, " Excited State")) continue;
        while (n && line[n - 1] == ' ')
            n--;
        line[n] = '\n';
        put(1, line, (size_t)n + 1);
        put(out, line, (size_t)n + 1);
        state++;
        double max = 0, c;
        for (;;) {
            if ((n = next_line(line)) < 0) return 24;
            if (!coefficient(line, n, &c)) break;
            double a = c < 0 ? -c : c;
            while (n && line[n - 1] == ' ')
                n--;
            if (a >= thresh) {
                rec[0] = ' ';
                memcpy(rec + 1, line, (size_t)n);
                rec[n + 1] = '\n';
                put(1, rec, (size_t)n + 2);
                put(out, rec, (size_t)n + 2);
            }
            if (a > (max < 0 ? -max : max)) {
                long i = 0;
                max = c;
                occ = number(line, n, &i);
                while (i < n && line[i] != '-' && line[i] != '<')
                    i++;
                i += 2;
                virt = number(line, n, &i);
            }
        }
        put(1, " \n", 2);
        put(out, " \n", 2);
        int k = snprintf(rec, sizeof rec, "%8ld%8ld%8ld%10.5f\n", state, occ, virt, max);
        put(pairs, rec, (size_t)k);
    }
    close(out);
    close(pairs);
    return 0;
}
