/* A stand-in game whose memory becomes the corpus's real process dump.
 *
 * It loads its art the way an old game does: each file read whole into its own heap block, the
 * 8-bit palette also kept as a 6-bit DAC copy, a 320 x 200 screen built by copying a background
 * and drawing sprites over it with a see-through index, and the tables a renderer keeps (a shade
 * table made from the palette, a sine table). Then it prints where each block lives and waits on
 * standard input, so the caller can read its memory through /proc.
 *
 * usage: gamesim ITEM...   where ITEM is one of
 *   pal:FILE              768 bytes of 8-bit R,G,B
 *   pic:FILE              any loaded block (pictures, sheets, lumps)
 *   bg:FILE               a 320 x 200 background: loaded, then copied into the screen
 *   spr:FILE:W:H:X:Y:KEY  a W x H sprite: loaded, then drawn on the screen at X,Y skipping KEY
 * Output, one line per block: NAME ADDRESS SIZE (address in hex), then "ready".
 */
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kScreenW = 320, kScreenH = 200, kShadeLevels = 32, kSineEntries = 1024 };

static unsigned char *load(const char *path, size_t *size) {
    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        perror(path);
        exit(1);
    }
    unsigned char *buf = malloc((size_t)st.st_size);
    size_t got = 0;
    while (buf != NULL && got < (size_t)st.st_size) {
        ssize_t n = read(fd, buf + got, (size_t)st.st_size - got);
        if (n <= 0) {
            perror(path);
            exit(1);
        }
        got += (size_t)n;
    }
    close(fd);
    *size = got;
    return buf;
}

static void report(const char *name, const void *p, size_t size) {
    printf("%s %lx %zu\n", name, (unsigned long)p, size);
}

int main(int argc, char **argv) {
    unsigned char *screen = calloc(kScreenW * kScreenH, 1);
    const unsigned char *palette = NULL;
    for (int i = 1; i < argc; ++i) {
        char *arg = strdup(argv[i]);
        char *kind = strtok(arg, ":");
        char *path = strtok(NULL, ":");
        size_t size = 0;
        unsigned char *data = load(path, &size);
        report(argv[i], data, size);
        if (strcmp(kind, "pal") == 0 && size >= 768) {
            unsigned char *dac = malloc(768);
            for (int j = 0; j < 768; ++j) dac[j] = data[j] >> 2;
            report("dac", dac, 768);
            palette = data;
        } else if (strcmp(kind, "bg") == 0 && size >= kScreenW * kScreenH) {
            memcpy(screen, data, kScreenW * kScreenH);
        } else if (strcmp(kind, "spr") == 0) {
            int w = atoi(strtok(NULL, ":")), h = atoi(strtok(NULL, ":"));
            int x0 = atoi(strtok(NULL, ":")), y0 = atoi(strtok(NULL, ":"));
            int key = atoi(strtok(NULL, ":"));
            for (int y = 0; y < h && y0 + y < kScreenH; ++y)
                for (int x = 0; x < w && x0 + x < kScreenW; ++x) {
                    unsigned char c = data[(size_t)y * w + x];
                    if (c != key) screen[(y0 + y) * kScreenW + x0 + x] = c;
                }
        }
        free(arg);
    }
    report("screen", screen, kScreenW * kScreenH);
    if (palette != NULL) {
        unsigned char *shade = malloc(kShadeLevels * 256);
        for (int level = 0; level < kShadeLevels; ++level)
            for (int c = 0; c < 256; ++c) {
                int best = 0, bestDist = 1 << 30;
                for (int k = 0; k < 256; ++k) {
                    int d = 0;
                    for (int ch = 0; ch < 3; ++ch) {
                        int want = palette[3 * c + ch] * (kShadeLevels - level) / kShadeLevels;
                        int diff = want - palette[3 * k + ch];
                        d += diff * diff;
                    }
                    if (d < bestDist) bestDist = d, best = k;
                }
                shade[level * 256 + c] = (unsigned char)best;
            }
        report("shade", shade, kShadeLevels * 256);
    }
    short *sine = malloc(kSineEntries * sizeof(short));
    for (int i = 0; i < kSineEntries; ++i) sine[i] = (short)lrint(16384.0 * sin(i * 2 * M_PI / kSineEntries));
    report("sine", sine, kSineEntries * sizeof(short));
    printf("ready\n");
    fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}
