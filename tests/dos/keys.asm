; KEYS.COM: puts the characters of its command line into the BIOS keyboard
; buffer (int 16h, function 05h), as if they had been typed, so that a
; DOSBox run of the tests can answer the program's prompt. "KEYS y" types y.
        org     100h
        mov     si, 81h                 ; the command line, after its length byte
        mov     cl, [80h]
        xor     ch, ch
skipBlanks:
        jcxz    done
        lodsb
        dec     cx
        cmp     al, ' '
        je      skipBlanks
typeOne:
        mov     ch, 0                   ; scan code 0: a character key as the BIOS sees it
        push    cx
        mov     cl, al
        mov     ah, 05h
        int     16h
        pop     cx
        jcxz    done
        lodsb
        dec     cx
        cmp     al, 0Dh
        jne     typeOne
done:
        mov     ax, 4C00h
        int     21h
